// This process's own windows as a test drives them: the user and the shell on the notification
// area, the open popup menu and message box, and live counts for leak checks.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "mw/win/testing/message_box.hpp"
#include "mw/win/windowing.hpp"

namespace mw::win::testing {

struct NotifyIconView {
  HWND window = nullptr;
  UINT id = 0;
  UINT callback = 0;
  HICON icon = nullptr;
  std::u16string tip;
  bool operator==(const NotifyIconView&) const = default;
};
struct BalloonView {
  std::u16string title;
  std::u16string text;
  DWORD flags = 0;
  bool operator==(const BalloonView&) const = default;
};
struct NotifyCallView {
  DWORD message = 0;
  UINT flags = 0;
  std::u16string tip;
  bool ok = false;
  bool operator==(const NotifyCallView&) const = default;
};
struct MenuItemView {
  UINT flags = 0;
  UINT_PTR id = 0;
  std::u16string text;
  std::vector<MenuItemView> children;  // a popup's items
  bool operator==(const MenuItemView&) const = default;
};

// What is alive now: this process's windows, menus (submenus count), notification icons and
// GDI objects (bitmaps, memory DCs and icons other than the stock ones).
struct LiveCounts {
  std::size_t windows = 0;
  std::size_t menus = 0;
  std::size_t notify_icons = 0;
  std::size_t gdi_objects = 0;
  bool operator==(const LiveCounts&) const = default;
};
LiveCounts live_counts();

std::vector<NotifyIconView> notify_icons();
std::vector<BalloonView> balloons();
std::vector<NotifyCallView> notify_calls();
std::size_t menus_shown();

// The user on the icon: its callback message, posted to its window with the icon's id and
// `mouse_message` (wm_lbuttonup, …); false when no icon is shown.
bool click_notify_icon(UINT mouse_message);
// The system: posted to every window of this process (the session change only to those that
// registered for it); the Explorer restart first empties the notification area.
void post_power_broadcast(WPARAM event);
void post_session_change(WPARAM event);
void restart_explorer();

// The open popup menu, waiting up to `timeout` for one to open.
std::optional<std::vector<MenuItemView>> wait_for_menu(std::chrono::milliseconds timeout);
// Answers the open menu with `id` (0: dismissed); false when none is open.
bool choose_menu_item(int id);
// The answer of the next menu to open, taken at once without waiting.
void queue_menu_choice(int id);

// Message boxes stay open until answered (off: each answers at once, as before).
void set_message_boxes_modal(bool modal);
std::optional<MessageBoxCall> wait_for_message_box(std::chrono::milliseconds timeout);
bool answer_message_box(int button);

// A window of this process by class name, if one exists.
HWND find_own_window(std::u16string_view class_name);

// The font family a Pango face description ("Segoe UI 10") resolves to in the layer's renders.
std::string font_family_for(const std::string& face);

}  // namespace mw::win::testing
