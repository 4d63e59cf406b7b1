// The simulated desktop: its processes and windows, focus, and the record of what changed it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/win/desktop.hpp"

namespace mw::win::testing {

struct DesktopProcess {
  DWORD pid = 0;
  std::optional<std::string> image;  // nullopt: QueryFullProcessImageNameW fails for it
  DWORD session = 1;
  DWORD integrity = security_mandatory_medium_rid;
  std::string icon_file;             // PNG or JPEG; empty: the drawn default icon
  bool openable = true;              // false: OpenProcess is denied
  bool token_readable = true;        // false: OpenProcessToken is denied (a protected process)
};

struct DesktopWindow {
  DWORD pid = 0;
  std::u16string title;  // UTF-16, so a test can give it an unpaired surrogate
  RECT rect{0, 0, 640, 480};
  bool visible = true;
  bool minimized = false;
  bool cloaked = false;
  bool tool = false;
  std::uint32_t fill = 0xFFFFFF;  // 0xRRGGBB
  std::string text;
  std::u16string class_name;
  std::uintptr_t handle = 0;  // 0: the next free handle
};

// Adds or replaces a process (this process's own id places it on the desktop).
void add_process(const DesktopProcess& process);
// Adds a window below every window already there; its handle.
HWND add_window(const DesktopWindow& window);
// Fills the desktop from fixture text in the desktop.json form; false with the reason.
bool load_desktop(std::string_view json, std::string* error = nullptr);

void set_foreground(HWND window);
// A window moving or redrawing itself: a new rectangle, fill or text where given. New contents
// or a new size are drawn afresh at the next capture; a plain move keeps the picture. False
// when there is no such window.
struct WindowChange {
  std::optional<RECT> rect;
  std::optional<std::uint32_t> fill;  // 0xRRGGBB
  std::optional<std::string> text;
};
bool change_window(HWND window, const WindowChange& change);
enum class ForegroundPolicy { Allow, RefuseUnlessAttached, Refuse };
void set_foreground_policy(ForegroundPolicy policy);
void set_virtual_screen(RECT screen);
// The icon file SHGetFileInfoW uses for `path`.
void set_file_icon(std::string_view path, std::string_view icon_file);

// The windows from the top of the z-order down.
std::vector<HWND> z_order();
bool is_minimized(HWND window);
// Whether a process has ended through TerminateProcess, and its exit code.
std::optional<DWORD> exit_code_of(DWORD pid);

struct DesktopCall {
  std::string call;          // "set_foreground_window", "show_window", "post_message", ...
  std::uintptr_t target = 0; // the window (the process id for "terminate_process")
  std::int64_t value = 0;    // the command, message, exit code, or whether it was allowed
  bool operator==(const DesktopCall&) const = default;
};
std::vector<DesktopCall> desktop_calls();
// How many window pictures were drawn (each window's is drawn once per size).
std::size_t pictures_drawn();
// GDI objects and icons still alive: a balanced caller leaves none.
std::size_t live_gdi_objects();

}  // namespace mw::win::testing
