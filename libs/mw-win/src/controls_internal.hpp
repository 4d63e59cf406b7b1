// Internal: what the windowing, drawing, desktop and script layers share about the program's
// own windows, their controls, timers and paint logs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine.hpp"
#include "mw/win/controls.hpp"
#include "mw/win/paint.hpp"

namespace mw::win::detail {

// The call's fault check: true (with the error set) when the script fails it.
bool entry_refused(std::string_view call);

enum class SystemClass { None, Static, Button, Edit, ListBox };
SystemClass system_class_of(std::u16string_view class_name);

// The client rectangle's offset and size inside a window's outer rectangle, by its style.
struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
};
Frame frame_of(const WindowingState::Window& window);

// A system class's answer to a message (the class's own procedure).
LRESULT system_class_proc(HWND window, SystemClass kind, UINT message, WPARAM w_param, LPARAM l_param);
// What DefWindowProcW does for a program's window.
LRESULT default_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param);

// A due timer of the calling thread as its WM_TIMER, its next due time set.
std::optional<MSG> take_due_timer(Machine& machine);
// Whether the calling thread has a timer (its message wait then polls the clock).
bool thread_has_timers(Machine& machine);

// Contexts and objects of the paint state.
bool is_paint_handle(std::uintptr_t handle);
HDC own_window_dc(std::uintptr_t window);
bool release_own_dc(std::uintptr_t dc);
HGDIOBJ select_paint_object(HDC dc, std::uintptr_t object);
bool delete_paint_handle(std::uintptr_t object);
void append_paint_op(HDC dc, PaintState::Op op);
// Copies `size` bytes over a bitmap's pixels (at most its size).
void copy_into_bitmap(Machine& machine, std::uintptr_t bitmap, const void* data, std::size_t size);

// One window painted as Windows would paint it now: its frame and every visible control, each
// with what its paint drew (in its own client pixels).
struct PaintedControl {
  std::uintptr_t handle = 0;
  int id = 0;
  std::u16string class_name, text;
  DWORD style = 0;
  RECT rect{};  // in the top-level window's client pixels
  bool enabled = true;
  std::uintptr_t font = 0;
  std::vector<PaintState::Op> log;
};
struct PaintedWindow {
  std::uintptr_t handle = 0;
  std::u16string title;
  RECT rect{};
  Frame frame;
  bool dark_caption = false;
  std::vector<PaintState::Op> log;  // the client area's own paint (background)
  std::vector<PaintedControl> controls;
};
// Paints on the calling thread (which should be the window's).
std::optional<PaintedWindow> paint_own_window(std::uintptr_t handle);
bool render_painted_window_png(const PaintedWindow& painted, const std::string& path);
// Paints and renders `handle` on its own thread (through its queue) and waits for it.
bool render_own_window_on_its_thread(std::uintptr_t handle, const std::string& path, std::string* error);
// Handles the layer's own posted requests in DispatchMessageW; true when `message` was one.
bool dispatch_internal_message(const MSG& message);

// The user on a control (the script): empty on success, else why not. A click posts WM_COMMAND
// with BN_CLICKED to the button's parent; typing replaces an edit's text and posts EN_CHANGE;
// selecting a list line posts LBN_SELCHANGE when the list notifies.
std::string script_click(std::uintptr_t control);
std::string script_type(std::uintptr_t control, const std::u16string& text);
std::string script_select(std::uintptr_t control, int line);
// A control of `window` (or of its descendants) by id, 0 when none.
std::uintptr_t find_control(std::uintptr_t window, int id);

// Own-window answers for the desktop's calls.
std::optional<std::u16string> own_window_text(std::uintptr_t handle);
std::optional<std::u16string> own_class_name(std::uintptr_t handle);
std::optional<RECT> own_window_rect(std::uintptr_t handle);
std::optional<bool> own_window_visible(std::uintptr_t handle);
std::optional<bool> own_show_window(std::uintptr_t handle, int command);
bool own_set_foreground(std::uintptr_t handle);

}  // namespace mw::win::detail
