// Monitors, DPI awareness and the mouse pointer (GetCursorPos, SetCursorPos,
// SetProcessDpiAwarenessContext; GetSystemMetrics' virtual screen is in desktop.hpp).
//
// The simulated desktop has monitors in physical pixels, each with its DPI (desktop.json's
// "monitors": [{"rect": [left, top, right, bottom], "dpi": 144}, ...]; without them, one monitor
// as "screen" at 96 DPI). What Windows does and this layer renders:
// - The virtual screen is the monitors' bounding box, left and top possibly negative. Until the
//   process declares itself per-monitor aware (v2, context -4), GetSystemMetrics and
//   GetCursorPos report it scaled to 96 DPI by the system DPI (that of the primary monitor, the
//   one holding (0, 0)).
// - The pointer always lies on a monitor: a position between or outside monitors is moved to
//   the nearest point of the nearest one. SendInput moves it: absolute moves over the virtual
//   desk place it, relative ones shift it.
#pragma once

#include <cstdint>

#include "mw/win/desktop.hpp"

namespace mw::win {

using DPI_AWARENESS_CONTEXT = std::intptr_t;
inline constexpr DPI_AWARENESS_CONTEXT dpi_awareness_context_per_monitor_aware_v2 = -4;

bool get_cursor_pos(POINT* point);
bool set_cursor_pos(int x, int y);
// SetProcessDpiAwarenessContext: only the per-monitor v2 context is known here; another gives
// false with error_invalid_parameter, as does a second call once the awareness is set
// (error_access_denied).
bool set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT context);

}  // namespace mw::win
