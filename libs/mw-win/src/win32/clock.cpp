// Sleep, the precise wall clock and the tick count with the Win32 calls.
#include "mw/win/clock.hpp"

namespace mw::win {

void sleep(DWORD milliseconds) { ::Sleep(milliseconds); }

void get_system_time_precise_as_file_time(FILETIME* time) { ::GetSystemTimePreciseAsFileTime(time); }

std::uint64_t get_tick_count64() { return ::GetTickCount64(); }

}  // namespace mw::win
