// Internal: the monitors' geometry, shared by the display calls, GetSystemMetrics and SendInput.
// Callers hold the desktop's lock.
#pragma once

#include "machine.hpp"

namespace mw::win::detail {

// The monitors' bounding box in physical pixels.
RECT physical_virtual_screen(const DesktopState& desktop);
// The bounding box as GetSystemMetrics reports it to this process (scaled unless DPI-aware).
RECT reported_virtual_screen(const DesktopState& desktop);
// The nearest point to `p` that lies on a monitor.
POINT keep_on_a_monitor(const DesktopState& desktop, POINT p);
POINT cursor_of(const DesktopState& desktop);
// What a mouse INPUT does to the pointer.
void move_cursor_by_input(DesktopState& desktop, DWORD flags, LONG dx, LONG dy);

}  // namespace mw::win::detail
