#include "mw/win/testing/audio.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void set_audio_clock(std::chrono::nanoseconds at) {
  detail::current_machine()->audio_clock.with([&](AudioClockState& s) { s.manual = at; });
}

void advance_audio_clock(std::chrono::nanoseconds by) {
  detail::current_machine()->audio_clock.with([&](AudioClockState& s) { s.manual = s.manual.value_or(std::chrono::nanoseconds{}) + by; });
}

void use_real_audio_clock() {
  detail::current_machine()->audio_clock.with([](AudioClockState& s) { s.manual.reset(); });
}

}  // namespace mw::win::testing
