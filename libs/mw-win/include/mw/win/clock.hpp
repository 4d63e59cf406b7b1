// Sleep and the precise system time. Real by default; a test can switch the machine to a
// virtual clock (mw::win-testing), on which a sleep returns at once and advances the time by
// exactly its length, so waits of a few hundred milliseconds cost nothing and are exact.
#pragma once

#include <cstdint>

#include "mw/win/error.hpp"

namespace mw::win {

struct FILETIME {
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

void Sleep(DWORD milliseconds);
// 100-nanosecond intervals since 1601-01-01 UTC.
void GetSystemTimePreciseAsFileTime(FILETIME* time);

// The machine's monotonic milliseconds, on the same clock as Sleep (for the stand-in's own
// timed behaviour, such as elements that appear a while after their window shows).
std::int64_t stand_in_monotonic_ms();

}  // namespace mw::win
