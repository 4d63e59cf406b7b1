#include "mw/win/testing/windowing.hpp"

#include <thread>

#include "machine.hpp"
#include "render.hpp"
#include "windowing_internal.hpp"
#include "mw/win/desktop.hpp"

namespace mw::win::testing {
namespace {

std::vector<MenuItemView> menu_view(const WindowingState& w, std::uintptr_t menu) {
  std::vector<MenuItemView> out;
  auto it = w.menus.find(menu);
  if (it == w.menus.end()) return out;
  for (const auto& item : it->second)
    out.push_back({item.flags, item.id, item.text, item.submenu ? menu_view(w, item.submenu) : std::vector<MenuItemView>{}});
  return out;
}

template <typename F>
auto poll_until(std::chrono::milliseconds timeout, F&& f) -> decltype(f()) {
  const auto end = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (auto v = f()) return v;
    if (std::chrono::steady_clock::now() >= end) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::vector<std::uintptr_t> windows_where(bool only_session) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) {
    std::vector<std::uintptr_t> out;
    for (const auto& [handle, window] : w.windows)
      if (!only_session || window.session_notifications) out.push_back(handle);
    return out;
  });
}

void post_all(const std::vector<std::uintptr_t>& windows, UINT message, WPARAM w_param) {
  for (auto handle : windows) (void)post_message(reinterpret_cast<HWND>(handle), message, w_param, 0);
}

}  // namespace

LiveCounts live_counts() {
  auto m = detail::current_machine();
  LiveCounts c = m->windowing.with([](WindowingState& w) {
    return LiveCounts{w.windows.size(), w.menus.size(), w.icons.size(), 0};
  });
  c.gdi_objects = detail::own_resource_counts(*m).gdi_objects;
  return c;
}

std::vector<NotifyIconView> notify_icons() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    std::vector<NotifyIconView> out;
    for (const auto& i : w.icons)
      out.push_back({reinterpret_cast<HWND>(i.window), i.id, i.callback, reinterpret_cast<HICON>(i.icon), i.tip});
    return out;
  });
}

std::vector<BalloonView> balloons() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    std::vector<BalloonView> out;
    for (const auto& b : w.balloons) out.push_back({b.title, b.text, b.flags});
    return out;
  });
}

std::vector<NotifyCallView> notify_calls() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    std::vector<NotifyCallView> out;
    for (const auto& c : w.notify_calls) out.push_back({c.message, c.flags, c.tip, c.ok});
    return out;
  });
}

std::size_t menus_shown() {
  return detail::current_machine()->windowing.with([](WindowingState& w) { return w.menus_shown; });
}

bool click_notify_icon(UINT mouse_message) {
  auto icon = detail::current_machine()->windowing.with([](WindowingState& w) -> std::optional<WindowingState::Icon> {
    if (w.icons.empty()) return std::nullopt;
    return w.icons.front();
  });
  if (!icon) return false;
  return post_message(reinterpret_cast<HWND>(icon->window), icon->callback, icon->id, mouse_message);
}

void post_power_broadcast(WPARAM event) { post_all(windows_where(false), wm_powerbroadcast, event); }

void post_session_change(WPARAM event) { post_all(windows_where(true), wm_wtssession_change, event); }

void restart_explorer() {
  detail::current_machine()->windowing.with([](WindowingState& w) { w.icons.clear(); });
  post_all(windows_where(false), register_window_message(u"TaskbarCreated"), 0);
}

std::optional<std::vector<MenuItemView>> wait_for_menu(std::chrono::milliseconds timeout) {
  return poll_until(timeout, [] {
    return detail::current_machine()->windowing.with([](WindowingState& w) -> std::optional<std::vector<MenuItemView>> {
      if (!w.open_menu || w.open_menu->answer) return std::nullopt;
      return menu_view(w, w.open_menu->menu);
    });
  });
}

bool choose_menu_item(int id) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) {
    if (!w.open_menu || w.open_menu->answer) return false;
    w.open_menu->answer = id;
    return true;
  });
}

void queue_menu_choice(int id) {
  detail::current_machine()->windowing.with([&](WindowingState& w) { w.queued_menu_choices.push_back(id); });
}

void set_message_boxes_modal(bool modal) {
  detail::current_machine()->message_boxes.with([&](MessageBoxState& s) { s.modal = modal; });
}

std::optional<MessageBoxCall> wait_for_message_box(std::chrono::milliseconds timeout) {
  return poll_until(timeout, [] {
    return detail::current_machine()->message_boxes.with([](MessageBoxState& s) -> std::optional<MessageBoxCall> {
      if (!s.open || s.open->answer) return std::nullopt;
      return MessageBoxCall{s.open->text, s.open->caption, s.open->type};
    });
  });
}

bool answer_message_box(int button) {
  return detail::current_machine()->message_boxes.with([&](MessageBoxState& s) {
    if (!s.open || s.open->answer) return false;
    s.open->answer = button;
    return true;
  });
}

HWND find_own_window(std::u16string_view class_name) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) -> HWND {
    for (const auto& [handle, window] : w.windows)
      if (window.class_name == class_name) return reinterpret_cast<HWND>(handle);
    return nullptr;
  });
}

std::string font_family_for(const std::string& face) { return detail::font_family_for(face); }

}  // namespace mw::win::testing
