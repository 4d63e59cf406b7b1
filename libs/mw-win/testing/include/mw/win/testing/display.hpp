// Monitors with their DPI, the pointer's position and the virtual clock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <vector>

#include "mw/win/clock.hpp"
#include "mw/win/display.hpp"

namespace mw::win::testing {

struct Monitor {
  RECT rect{};  // physical pixels
  UINT dpi = 96;
};
// Replaces the monitors (the first one holding (0, 0) is the primary one).
void set_monitors(const std::vector<Monitor>& monitors);
// The pointer in physical pixels.
POINT cursor_position();
void place_cursor(POINT physical);
bool per_monitor_aware();

// The file through which an extended-display driver publishes its monitor (see display.hpp).
std::filesystem::path published_monitor_file();

// Switches the machine to a virtual wall clock that starts at `file_time` (100 ns units since
// 1601) and only moves when Sleep is called or the test advances it.
void use_virtual_clock(std::uint64_t file_time);
void advance_virtual_clock(std::uint64_t hundred_nanoseconds);

}  // namespace mw::win::testing
