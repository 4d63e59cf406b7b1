// Windows, message queues, controls, menus, the notification icon and monitors with the user32
// calls. Nearly all of them pass straight through; the layer's own shapes are converted here:
// UTF-16 names as char16_t (the same units as the SDK's wchar_t), WNDCLASSEXW and
// NOTIFYICONDATAW with such names, and enumeration callbacks that answer bool.
#include "mw/win/controls.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/display.hpp"
#include "mw/win/windowing.hpp"

#include <shellapi.h>
#include <wtsapi32.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>

#include "wide.hpp"

namespace mw::win {
namespace {

using detail::w;

template <std::size_t N, std::size_t M>
void copy_text(wchar_t (&to)[N], const char16_t (&from)[M]) {
  static_assert(N == M);
  std::copy(std::begin(from), std::end(from), to);
  to[N - 1] = L'\0';
}

struct EnumWindowsCall {
  WNDENUMPROC callback;
  LPARAM param;
};

BOOL CALLBACK enum_windows_proc(HWND window, LPARAM param) {
  const auto* call = reinterpret_cast<const EnumWindowsCall*>(param);
  return call->callback(window, call->param) ? TRUE : FALSE;
}

struct EnumMonitorsCall {
  MONITORENUMPROC callback;
  LPARAM data;
  bool stopped = false;
};

BOOL CALLBACK enum_monitors_proc(HMONITOR monitor, HDC dc, RECT* rect, LPARAM param) {
  auto* call = reinterpret_cast<EnumMonitorsCall*>(param);
  if (call->callback(monitor, dc, rect, call->data)) return TRUE;
  call->stopped = true;
  return FALSE;
}

}  // namespace

// ---- classes, windows and queues ------------------------------------------------------------
HMODULE get_module_handle(const char16_t* name) { return ::GetModuleHandleW(w(name)); }

ATOM register_class_ex(const WNDCLASSEXW* window_class) {
  if (window_class == nullptr) {
    ::SetLastError(error_invalid_parameter);
    return 0;
  }
  ::WNDCLASSEXW sdk{};
  sdk.cbSize = sizeof sdk;
  sdk.style = window_class->style;
  sdk.lpfnWndProc = window_class->lpfnWndProc;
  sdk.cbClsExtra = window_class->cbClsExtra;
  sdk.cbWndExtra = window_class->cbWndExtra;
  // Without an instance the class would belong to no module; the program's own is meant.
  sdk.hInstance = window_class->hInstance ? window_class->hInstance : ::GetModuleHandleW(nullptr);
  sdk.hIcon = window_class->hIcon;
  sdk.hCursor = window_class->hCursor;
  sdk.hbrBackground = window_class->hbrBackground;
  sdk.lpszMenuName = w(window_class->lpszMenuName);
  sdk.lpszClassName = w(window_class->lpszClassName);
  sdk.hIconSm = window_class->hIconSm;
  return ::RegisterClassExW(&sdk);
}

HWND create_window_ex(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE instance, void* param) {
  return ::CreateWindowExW(ex_style, w(class_name), w(title), style, x, y, width, height, parent, menu,
                           instance ? instance : ::GetModuleHandleW(nullptr), param);
}

bool destroy_window(HWND window) { return ::DestroyWindow(window) != FALSE; }

LRESULT def_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  return ::DefWindowProcW(window, message, w_param, l_param);
}

LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value) {
  return ::SetWindowLongPtrW(window, index, value);
}

LONG_PTR get_window_long_ptr(HWND window, int index) { return ::GetWindowLongPtrW(window, index); }

int get_message(MSG* message, HWND window, UINT filter_min, UINT filter_max) {
  return ::GetMessageW(message, window, filter_min, filter_max);
}

bool translate_message(const MSG* message) { return ::TranslateMessage(message) != FALSE; }

LRESULT dispatch_message(const MSG* message) { return ::DispatchMessageW(message); }

void post_quit_message(int exit_code) { ::PostQuitMessage(exit_code); }

UINT register_window_message(std::u16string_view name) {
  return ::RegisterWindowMessageW(detail::wide(name).c_str());
}

HWND find_window(const char16_t* class_name, const char16_t* title) {
  return ::FindWindowW(w(class_name), w(title));
}

// ---- notification area ----------------------------------------------------------------------
bool shell_notify_icon(DWORD message, const NOTIFYICONDATAW* data) {
  if (data == nullptr) {
    ::SetLastError(error_invalid_parameter);
    return false;
  }
  ::NOTIFYICONDATAW sdk{};
  sdk.cbSize = sizeof sdk;
  sdk.hWnd = data->hWnd;
  sdk.uID = data->uID;
  sdk.uFlags = data->uFlags;
  sdk.uCallbackMessage = data->uCallbackMessage;
  sdk.hIcon = data->hIcon;
  copy_text(sdk.szTip, data->szTip);
  sdk.dwState = data->dwState;
  sdk.dwStateMask = data->dwStateMask;
  copy_text(sdk.szInfo, data->szInfo);
  sdk.uTimeout = data->uTimeout;
  copy_text(sdk.szInfoTitle, data->szInfoTitle);
  sdk.dwInfoFlags = data->dwInfoFlags;
  static_assert(sizeof sdk.guidItem == sizeof data->guidItem);
  std::memcpy(&sdk.guidItem, &data->guidItem, sizeof sdk.guidItem);
  sdk.hBalloonIcon = data->hBalloonIcon;
  return ::Shell_NotifyIconW(message, &sdk) != FALSE;
}

// ---- popup menus ----------------------------------------------------------------------------
HMENU create_popup_menu() { return ::CreatePopupMenu(); }

bool append_menu(HMENU menu, UINT flags, UINT_PTR id_or_submenu, const char16_t* text) {
  return ::AppendMenuW(menu, flags, id_or_submenu, w(text)) != FALSE;
}

int track_popup_menu(HMENU menu, UINT flags, int x, int y, int reserved, HWND owner, const RECT* rect) {
  return ::TrackPopupMenu(menu, flags, x, y, reserved, owner, rect);
}

bool destroy_menu(HMENU menu) { return ::DestroyMenu(menu) != FALSE; }

// ---- icons and bitmaps beside GDI -----------------------------------------------------------
HBITMAP create_bitmap(int width, int height, UINT planes, UINT bits_per_pixel, const void* bits) {
  return ::CreateBitmap(width, height, planes, bits_per_pixel, bits);
}

HICON create_icon_indirect(const ICONINFO* info) {
  // The SDK's parameter is not const, though the call only reads it.
  ICONINFO copy = *info;
  return ::CreateIconIndirect(&copy);
}

HICON load_icon(HINSTANCE instance, std::uintptr_t resource) {
  return ::LoadIconW(instance, MAKEINTRESOURCEW(resource));
}

// ---- sessions and language ------------------------------------------------------------------
bool wts_register_session_notification(HWND window, DWORD flags) {
  return ::WTSRegisterSessionNotification(window, flags) != FALSE;
}

bool wts_unregister_session_notification(HWND window) { return ::WTSUnRegisterSessionNotification(window) != FALSE; }

LANGID get_user_default_ui_language() { return ::GetUserDefaultUILanguage(); }

// ---- window queries, focus and showing ------------------------------------------------------
bool enum_windows(WNDENUMPROC callback, LPARAM param) {
  EnumWindowsCall call{callback, param};
  return ::EnumWindows(enum_windows_proc, reinterpret_cast<LPARAM>(&call)) != FALSE;
}

bool is_window(HWND window) { return ::IsWindow(window) != FALSE; }
bool is_window_visible(HWND window) { return ::IsWindowVisible(window) != FALSE; }
bool is_iconic(HWND window) { return ::IsIconic(window) != FALSE; }

int get_window_text_length(HWND window) {
  // Zero is both an untitled window and a failure: only a failure leaves an error behind.
  ::SetLastError(error_success);
  return ::GetWindowTextLengthW(window);
}

int get_window_text(HWND window, char16_t* buffer, int max_count) {
  return ::GetWindowTextW(window, w(buffer), max_count);
}

DWORD get_window_thread_process_id(HWND window, DWORD* process_id) {
  return ::GetWindowThreadProcessId(window, process_id);
}

bool get_window_rect(HWND window, RECT* rect) { return ::GetWindowRect(window, rect) != FALSE; }

int get_class_name(HWND window, char16_t* buffer, int max_count) {
  return ::GetClassNameW(window, w(buffer), max_count);
}

HWND get_foreground_window() { return ::GetForegroundWindow(); }
bool set_foreground_window(HWND window) { return ::SetForegroundWindow(window) != FALSE; }
bool bring_window_to_top(HWND window) { return ::BringWindowToTop(window) != FALSE; }
bool show_window(HWND window, int command) { return ::ShowWindow(window, command) != FALSE; }

bool attach_thread_input(DWORD attach, DWORD attach_to, bool attach_on) {
  return ::AttachThreadInput(attach, attach_to, attach_on ? TRUE : FALSE) != FALSE;
}

bool post_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  return ::PostMessageW(window, message, w_param, l_param) != FALSE;
}

int get_system_metrics(int index) { return ::GetSystemMetrics(index); }

// ---- controls and the program's own windows -------------------------------------------------
LRESULT send_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  return ::SendMessageW(window, message, w_param, l_param);
}

HWND get_dlg_item(HWND parent, int id) { return ::GetDlgItem(parent, id); }
int get_dlg_ctrl_id(HWND window) { return ::GetDlgCtrlID(window); }
HWND get_parent(HWND window) { return ::GetParent(window); }
bool set_window_text(HWND window, const char16_t* text) { return ::SetWindowTextW(window, w(text)) != FALSE; }
bool get_client_rect(HWND window, RECT* rect) { return ::GetClientRect(window, rect) != FALSE; }
bool enable_window(HWND window, bool enable) { return ::EnableWindow(window, enable ? TRUE : FALSE) != FALSE; }
bool is_window_enabled(HWND window) { return ::IsWindowEnabled(window) != FALSE; }
HWND set_focus(HWND window) { return ::SetFocus(window); }
HWND get_focus() { return ::GetFocus(); }

bool invalidate_rect(HWND window, const RECT* rect, bool erase) {
  return ::InvalidateRect(window, rect, erase ? TRUE : FALSE) != FALSE;
}

bool redraw_window(HWND window, const RECT* rect, void* region, UINT flags) {
  return ::RedrawWindow(window, rect, static_cast<HRGN>(region), flags) != FALSE;
}

bool update_window(HWND window) { return ::UpdateWindow(window) != FALSE; }

UINT_PTR set_timer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC callback) {
  return ::SetTimer(window, id, elapse_ms, callback);
}

bool kill_timer(HWND window, UINT_PTR id) { return ::KillTimer(window, id) != FALSE; }

bool is_dialog_message(HWND dialog, MSG* message) { return ::IsDialogMessageW(dialog, message) != FALSE; }

HCURSOR load_cursor(HINSTANCE instance, std::uintptr_t resource) {
  return ::LoadCursorW(instance, MAKEINTRESOURCEW(resource));
}

// ---- the pointer, DPI and monitors ----------------------------------------------------------
bool get_cursor_pos(POINT* point) { return ::GetCursorPos(point) != FALSE; }
bool set_cursor_pos(int x, int y) { return ::SetCursorPos(x, y) != FALSE; }

bool set_process_dpi_awareness_context(DPI_AWARENESS_CONTEXT context) {
  return ::SetProcessDpiAwarenessContext(context) != FALSE;
}

bool enum_display_monitors(void* dc, const RECT* clip, MONITORENUMPROC callback, LPARAM data) {
  EnumMonitorsCall call{callback, data};
  const bool finished = ::EnumDisplayMonitors(static_cast<HDC>(dc), clip, enum_monitors_proc,
                                              reinterpret_cast<LPARAM>(&call)) != FALSE;
  // A callback that stopped the enumeration is no failure of the call.
  return finished || call.stopped;
}

bool get_monitor_info(HMONITOR monitor, MONITORINFO* info) { return ::GetMonitorInfoW(monitor, info) != FALSE; }

}  // namespace mw::win
