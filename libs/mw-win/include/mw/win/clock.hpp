// Sleep and GetSystemTimePreciseAsFileTime.
//
// They use the real clock unless a test switched the machine to a virtual clock
// (mw/win/testing/clock.hpp): then the wall clock stands still except that each Sleep advances
// it by its length at once, without waiting.
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"

namespace mw::win {

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

void sleep(DWORD milliseconds);
void get_system_time_precise_as_file_time(FILETIME* time);

// The machine's monotonic milliseconds, on the same clock as sleep (for the stand-in's own
// timed behaviour, such as elements that appear a while after their window shows).
std::int64_t stand_in_monotonic_ms();

}  // namespace mw::win
