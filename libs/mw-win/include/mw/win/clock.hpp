// Sleep, GetSystemTimePreciseAsFileTime and GetTickCount64.
//
// They use the real clock unless a test switched the machine to a virtual clock
// (mw/win/testing/clock.hpp): then the wall clock stands still except that each Sleep advances
// it by its length at once, without waiting, and the tick count moves with it.
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::FILETIME;
#else
struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};
#endif

void sleep(DWORD milliseconds);
void get_system_time_precise_as_file_time(FILETIME* time);
// Milliseconds on a monotonic clock, the one sleep waits on (its origin is no fixed date).
std::uint64_t get_tick_count64();

#if !MW_WIN_REAL_SDK
// The machine's monotonic milliseconds, on the same clock as sleep (for the stand-in's own
// timed behaviour, such as elements that appear a while after their window shows).
std::int64_t stand_in_monotonic_ms();
#endif

}  // namespace mw::win
