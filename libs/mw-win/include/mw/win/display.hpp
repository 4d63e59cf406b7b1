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
//
// Besides the desktop's monitors there may be one that an extended-display driver added: the
// driver publishes it as the file vdisplay-monitor.json in the stand-in root
// ({"width": w, "height": h}, optionally "left" and "top"; by default it sits right of the
// other monitors, top-aligned at 0) and removes the file again. It counts everywhere a monitor
// does: enumeration, the virtual screen, where the pointer may go.
#pragma once

#include <cstdint>

#include "mw/win/desktop.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::DPI_AWARENESS_CONTEXT;
inline const DPI_AWARENESS_CONTEXT dpi_awareness_context_per_monitor_aware_v2 =
    reinterpret_cast<DPI_AWARENESS_CONTEXT>(std::intptr_t{-4});
#else
using DPI_AWARENESS_CONTEXT = std::intptr_t;
inline constexpr DPI_AWARENESS_CONTEXT dpi_awareness_context_per_monitor_aware_v2 = -4;
#endif

bool get_cursor_pos(POINT* point);
bool set_cursor_pos(int x, int y);
// SetProcessDpiAwarenessContext: only the per-monitor v2 context is known here; another gives
// false with error_invalid_parameter, as does a second call once the awareness is set
// (error_access_denied).
bool set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT context);

// ---- monitors -------------------------------------------------------------------------------
#if MW_WIN_REAL_SDK
using ::HMONITOR;
using ::MONITORINFO;
#else
struct MonitorObject;
using HMONITOR = MonitorObject*;
#endif

inline constexpr DWORD monitorinfof_primary = 0x1;

// MONITORINFO: cbSize must be 40 (its size on Windows) before the call.
#if !MW_WIN_REAL_SDK
struct MONITORINFO {
  DWORD cbSize;
  RECT rcMonitor;
  RECT rcWork;
  DWORD dwFlags;
};
#endif
static_assert(sizeof(MONITORINFO) == 40);

// MONITORENUMPROC: true goes on, false stops the enumeration. The layer's own shape on both
// sides, as WNDENUMPROC.
using MONITORENUMPROC = bool (*)(HMONITOR monitor, void* dc, RECT* rect, LPARAM data);

// EnumDisplayMonitors over the whole desktop (only a null device context and no clip are
// supported here; anything else fails with error_invalid_parameter), in the order the monitors
// were listed, the published one last. True when every monitor was visited or the callback
// stopped it.
bool enum_display_monitors(void* dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data);
// GetMonitorInfoW: the monitor's rectangle in physical pixels (its work area is the same
// here) and whether it is the primary one. Fails with error_invalid_parameter for a size
// other than 40 and error_invalid_monitor_handle for a monitor that is gone.
bool get_monitor_info(HMONITOR monitor, MONITORINFO* info);
inline constexpr DWORD error_invalid_monitor_handle = 1461;

}  // namespace mw::win
