// The desktop's window queries, focus and window messages with the Win32 calls (the process
// and token calls are in process.cpp).
#include "mw/win/desktop.hpp"

#include <windows.h>

namespace mw::win {
namespace {

::HWND native(HWND window) { return static_cast<::HWND>(window); }

// EnumWindows' callback in the layer's shape, carried through the call's LPARAM.
struct Enumeration {
  WNDENUMPROC callback;
  LPARAM param;
};

BOOL CALLBACK enumerate_one(::HWND window, ::LPARAM context) {
  const auto* e = reinterpret_cast<const Enumeration*>(context);
  return e->callback(window, e->param) ? TRUE : FALSE;
}

}  // namespace

bool enum_windows(WNDENUMPROC callback, LPARAM param) {
  Enumeration e{callback, param};
  return ::EnumWindows(enumerate_one, reinterpret_cast<::LPARAM>(&e));
}

bool is_window(HWND window) { return ::IsWindow(native(window)); }
bool is_window_visible(HWND window) { return ::IsWindowVisible(native(window)); }
bool is_iconic(HWND window) { return ::IsIconic(native(window)); }
int get_window_text_length(HWND window) { return ::GetWindowTextLengthW(native(window)); }

int get_window_text(HWND window, char16_t* buffer, int max_count) {
  return ::GetWindowTextW(native(window), reinterpret_cast<wchar_t*>(buffer), max_count);
}

DWORD get_window_thread_process_id(HWND window, DWORD* process_id) {
  return ::GetWindowThreadProcessId(native(window), process_id);
}

bool get_window_rect(HWND window, RECT* rect) { return ::GetWindowRect(native(window), rect); }

int get_class_name(HWND window, char16_t* buffer, int max_count) {
  return ::GetClassNameW(native(window), reinterpret_cast<wchar_t*>(buffer), max_count);
}

HWND get_foreground_window() { return ::GetForegroundWindow(); }
bool set_foreground_window(HWND window) { return ::SetForegroundWindow(native(window)); }
bool bring_window_to_top(HWND window) { return ::BringWindowToTop(native(window)); }
bool show_window(HWND window, int command) { return ::ShowWindow(native(window), command); }

bool attach_thread_input(DWORD attach, DWORD attach_to, bool attach_on) {
  return ::AttachThreadInput(attach, attach_to, attach_on ? TRUE : FALSE);
}

bool post_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  return ::PostMessageW(native(window), message, w_param, l_param);
}

int get_system_metrics(int index) { return ::GetSystemMetrics(index); }

}  // namespace mw::win
