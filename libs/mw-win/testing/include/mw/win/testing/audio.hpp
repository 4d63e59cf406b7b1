// The audio clients' device clock, moved by hand.
#pragma once

#include <chrono>

namespace mw::win::testing {

// From now on the device clock stands at `at` and moves only when advanced.
void set_audio_clock(std::chrono::nanoseconds at);
void advance_audio_clock(std::chrono::nanoseconds by);
// Back to real time.
void use_real_audio_clock();

}  // namespace mw::win::testing
