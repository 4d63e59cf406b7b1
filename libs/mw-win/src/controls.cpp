#include "mw/win/controls.hpp"

#include <algorithm>
#include <cstring>

#include "controls_internal.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/clock.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win {
namespace {

std::uintptr_t value_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }
HWND as_hwnd(std::uintptr_t v) { return reinterpret_cast<HWND>(v); }

template <typename R>
R fail(DWORD code, R value) {
  set_last_error(code);
  return value;
}

bool failed_entry(std::string_view call) { return detail::entry_refused(call); }

// Runs `f` on the window under the windowing lock; `failed` with error_invalid_window_handle
// when it does not exist.
template <class R, class F>
R on_own(std::uintptr_t handle, R failed, F&& f) {
  return detail::current_machine()->windowing.with([&](WindowingState& w) -> R {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return fail(error_invalid_window_handle, failed);
    return f(w, it->second);
  });
}

int copy_out(const std::u16string& text, char16_t* buffer, std::size_t capacity) {
  if (buffer == nullptr || capacity == 0) return 0;
  const std::size_t n = std::min(text.size(), capacity - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return static_cast<int>(n);
}

bool is_descendant(const WindowingState& w, std::uintptr_t handle, std::uintptr_t ancestor) {
  for (int depth = 0; handle != 0 && depth < 64; ++depth) {
    if (handle == ancestor) return true;
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return false;
    handle = it->second.parent;
  }
  return false;
}

bool ascii_iequal(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char16_t x, char16_t y) {
           auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c + 32) : c; };
           return lower(x) == lower(y);
         });
}

}  // namespace

namespace detail {

bool entry_refused(std::string_view call) {
  if (auto code = enter_call(call)) {
    set_last_error(*code);
    return true;
  }
  return false;
}

SystemClass system_class_of(std::u16string_view name) {
  if (ascii_iequal(name, u"STATIC")) return SystemClass::Static;
  if (ascii_iequal(name, u"BUTTON")) return SystemClass::Button;
  if (ascii_iequal(name, u"EDIT")) return SystemClass::Edit;
  if (ascii_iequal(name, u"LISTBOX")) return SystemClass::ListBox;
  return SystemClass::None;
}

Frame frame_of(const WindowingState::Window& window) {
  if (window.parent != 0 || (window.style & ws_caption) != ws_caption) return {};
  return {8, 31, 8, 8};
}

LRESULT system_class_proc(HWND window, SystemClass kind, UINT message, WPARAM w_param, LPARAM l_param) {
  const auto handle = value_of(window);
  switch (message) {
    case stm_setimage:
      if (kind != SystemClass::Static || w_param != image_bitmap) return 0;
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) {
        return static_cast<LRESULT>(std::exchange(x.image, static_cast<std::uintptr_t>(l_param)));
      });
    case stm_getimage:
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) { return static_cast<LRESULT>(x.image); });
    case bm_getstate:
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) { return x.pressed ? 0x0004 : 0; });
    default: break;
  }
  if (kind == SystemClass::ListBox) {
    const auto answer = on_own(handle, std::optional<LRESULT>(lb_err), [&](WindowingState&, WindowingState::Window& x) -> std::optional<LRESULT> {
      const auto count = static_cast<LRESULT>(x.items.size());
      switch (message) {
        case lb_addstring:
          if (l_param == 0) return lb_err;
          x.items.emplace_back(reinterpret_cast<const char16_t*>(l_param));
          return count;
        case lb_deletestring:
          if (w_param >= x.items.size()) return lb_err;
          x.items.erase(x.items.begin() + static_cast<std::ptrdiff_t>(w_param));
          if (x.selection == static_cast<int>(w_param)) x.selection = -1;
          else if (x.selection > static_cast<int>(w_param)) --x.selection;
          return count - 1;
        case lb_resetcontent:
          x.items.clear();
          x.selection = -1;
          return 0;
        case lb_getcount: return count;
        case lb_getcursel: return x.selection < 0 ? lb_err : x.selection;
        case lb_setcursel:
          if (w_param >= x.items.size()) {
            x.selection = -1;
            return lb_err;
          }
          x.selection = static_cast<int>(w_param);
          return x.selection;
        case lb_gettextlen:
          return w_param < x.items.size() ? static_cast<LRESULT>(x.items[w_param].size()) : lb_err;
        case lb_gettext: {
          if (w_param >= x.items.size() || l_param == 0) return lb_err;
          const auto& item = x.items[w_param];
          auto* out = reinterpret_cast<char16_t*>(l_param);
          std::copy(item.begin(), item.end(), out);
          out[item.size()] = 0;
          return static_cast<LRESULT>(item.size());
        }
        default: return std::nullopt;  // not a list message
      }
    });
    if (answer) return *answer;
  }
  return default_proc(window, message, w_param, l_param);
}

LRESULT default_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  const auto handle = value_of(window);
  switch (message) {
    case wm_settext:
      return set_window_text(window, reinterpret_cast<const char16_t*>(l_param)) ? 1 : 0;
    case wm_gettextlength:
      return on_own(handle, LRESULT{0}, [](WindowingState&, WindowingState::Window& x) { return static_cast<LRESULT>(x.title.size()); });
    case wm_gettext:
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) {
        return static_cast<LRESULT>(copy_out(x.title, reinterpret_cast<char16_t*>(l_param), w_param));
      });
    case wm_setfont:
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) {
        x.font = static_cast<std::uintptr_t>(w_param);
        if (l_param != 0) ++x.invalidations;
        return LRESULT{0};
      });
    case wm_getfont:
      return on_own(handle, LRESULT{0}, [](WindowingState&, WindowingState::Window& x) { return static_cast<LRESULT>(x.font); });
    case wm_setredraw:
      return on_own(handle, LRESULT{0}, [&](WindowingState&, WindowingState::Window& x) {
        x.redraw = w_param != 0;
        return LRESULT{0};
      });
    case wm_close:
      (void)destroy_window(window);
      return 0;
    case wm_erasebkgnd: {
      // The class brush paints the background.
      const auto brush = current_machine()->windowing.with([&](WindowingState& w) -> std::uintptr_t {
        auto it = w.windows.find(handle);
        if (it == w.windows.end()) return 0;
        auto b = w.class_brushes.find(it->second.class_name);
        return b == w.class_brushes.end() ? 0 : b->second;
      });
      RECT client{};
      if (brush == 0 || !get_client_rect(window, &client)) return 0;
      return fill_rect(reinterpret_cast<HDC>(w_param), &client, reinterpret_cast<HBRUSH>(brush)) ? 1 : 0;
    }
    default: return 0;
  }
}

std::optional<MSG> take_due_timer(Machine& machine) {
  const auto now = stand_in_monotonic_ms();
  const auto self = std::this_thread::get_id();
  return machine.windowing.with([&](WindowingState& w) -> std::optional<MSG> {
    for (auto& t : w.timers) {
      if (t.thread != self || t.due_ms > now) continue;
      t.due_ms = now + t.period_ms;
      return MSG{as_hwnd(t.window), wm_timer, t.id, 0, static_cast<DWORD>(now), {0, 0}};
    }
    return std::nullopt;
  });
}

bool thread_has_timers(Machine& machine) {
  const auto self = std::this_thread::get_id();
  return machine.windowing.with([&](WindowingState& w) {
    return std::any_of(w.timers.begin(), w.timers.end(), [&](const auto& t) { return t.thread == self; });
  });
}

std::uintptr_t find_control(std::uintptr_t window, int id) {
  return current_machine()->windowing.with([&](WindowingState& w) -> std::uintptr_t {
    for (const auto& [h, x] : w.windows)
      if (x.parent != 0 && x.id == id && is_descendant(w, x.parent, window)) return h;
    return 0;
  });
}

std::string script_click(std::uintptr_t control) {
  std::uintptr_t parent = 0;
  int id = 0;
  const std::string refused = current_machine()->windowing.with([&](WindowingState& w) -> std::string {
    auto it = w.windows.find(control);
    if (it == w.windows.end()) return "no such control";
    if (system_class_of(it->second.class_name) != SystemClass::Button) return "not a button";
    if (!it->second.enabled) return "the button is disabled";
    if (!it->second.visible) return "the button is hidden";
    parent = it->second.parent;
    id = it->second.id;
    return {};
  });
  if (!refused.empty()) return refused;
  append_desktop_log("click", {{"window", control}, {"id", id}});
  if (!post_to_own_window(*current_machine(), parent, wm_command, makewparam(static_cast<WORD>(id), bn_clicked),
                          static_cast<LPARAM>(control)))
    return "the parent takes no messages";
  return {};
}

std::string script_type(std::uintptr_t control, const std::u16string& text) {
  std::uintptr_t parent = 0;
  int id = 0;
  const std::string refused = current_machine()->windowing.with([&](WindowingState& w) -> std::string {
    auto it = w.windows.find(control);
    if (it == w.windows.end()) return "no such control";
    if (system_class_of(it->second.class_name) != SystemClass::Edit) return "not an edit box";
    if (!it->second.enabled) return "the edit box is disabled";
    it->second.title = text;
    parent = it->second.parent;
    id = it->second.id;
    return {};
  });
  if (!refused.empty()) return refused;
  append_desktop_log("type", {{"window", control}, {"id", id}, {"text", utf16_to_utf8_lossy(text)}});
  (void)post_to_own_window(*current_machine(), parent, wm_command, makewparam(static_cast<WORD>(id), en_change),
                           static_cast<LPARAM>(control));
  return {};
}

std::string script_select(std::uintptr_t control, int line) {
  std::uintptr_t parent = 0;
  int id = 0;
  bool notify = false;
  const std::string refused = current_machine()->windowing.with([&](WindowingState& w) -> std::string {
    auto it = w.windows.find(control);
    if (it == w.windows.end()) return "no such control";
    if (system_class_of(it->second.class_name) != SystemClass::ListBox) return "not a list box";
    if (line < 0 || static_cast<std::size_t>(line) >= it->second.items.size()) return "no such line";
    it->second.selection = line;
    parent = it->second.parent;
    id = it->second.id;
    notify = (it->second.style & lbs_notify) != 0;
    return {};
  });
  if (!refused.empty()) return refused;
  append_desktop_log("select", {{"window", control}, {"id", id}, {"line", line}});
  if (notify)
    (void)post_to_own_window(*current_machine(), parent, wm_command, makewparam(static_cast<WORD>(id), lbn_selchange),
                             static_cast<LPARAM>(control));
  return {};
}

std::optional<std::u16string> own_window_text(std::uintptr_t handle) {
  return on_own(handle, std::optional<std::u16string>(), [](WindowingState&, WindowingState::Window& x) {
    return std::optional<std::u16string>(x.title);
  });
}

std::optional<std::u16string> own_class_name(std::uintptr_t handle) {
  return on_own(handle, std::optional<std::u16string>(), [](WindowingState&, WindowingState::Window& x) {
    return std::optional<std::u16string>(x.class_name);
  });
}

std::optional<RECT> own_window_rect(std::uintptr_t handle) {
  return current_machine()->windowing.with([&](WindowingState& w) -> std::optional<RECT> {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return std::nullopt;
    RECT r = it->second.rect;
    // A child's rectangle is reported in screen pixels, as its parents place it.
    for (auto parent = it->second.parent; parent != 0;) {
      auto p = w.windows.find(parent);
      if (p == w.windows.end()) break;
      const auto f = frame_of(p->second);
      const int dx = p->second.rect.left + f.left, dy = p->second.rect.top + f.top;
      r = {r.left + dx, r.top + dy, r.right + dx, r.bottom + dy};
      parent = p->second.parent;
    }
    return r;
  });
}

std::optional<bool> own_window_visible(std::uintptr_t handle) {
  return on_own(handle, std::optional<bool>(), [](WindowingState&, WindowingState::Window& x) {
    return std::optional<bool>(x.visible);
  });
}

std::optional<bool> own_show_window(std::uintptr_t handle, int command) {
  auto was = on_own(handle, std::optional<bool>(), [&](WindowingState&, WindowingState::Window& x) {
    const bool before = x.visible;
    x.visible = command != sw_hide;
    return std::optional<bool>(before);
  });
  if (was) append_desktop_log("show_window", {{"window", handle}, {"command", command}});
  return was;
}

bool own_set_foreground(std::uintptr_t handle) {
  const bool ok = on_own(handle, false, [&](WindowingState& w, WindowingState::Window&) {
    w.foreground = handle;
    return true;
  });
  if (ok) append_desktop_log("set_foreground_window", {{"window", handle}});
  return ok;
}

}  // namespace detail

LRESULT send_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (failed_entry("send_message")) return 0;
  const auto handle = value_of(window);
  WNDPROC proc = nullptr;
  auto kind = detail::SystemClass::None;
  const bool found = on_own(handle, false, [&](WindowingState&, WindowingState::Window& x) {
    proc = x.proc;
    kind = detail::system_class_of(x.class_name);
    return true;
  });
  if (!found) return 0;
  if (kind != detail::SystemClass::None) return detail::system_class_proc(window, kind, message, w_param, l_param);
  return proc ? proc(window, message, w_param, l_param) : 0;
}

HWND get_dlg_item(HWND parent, int id) {
  if (failed_entry("get_dlg_item")) return nullptr;
  const auto p = value_of(parent);
  return detail::current_machine()->windowing.with([&](WindowingState& w) -> HWND {
    for (const auto& [handle, x] : w.windows)
      if (x.parent == p && x.parent != 0 && x.id == id) return as_hwnd(handle);
    return fail(error_invalid_window_handle, HWND{nullptr});
  });
}

int get_dlg_ctrl_id(HWND window) {
  return on_own(value_of(window), 0, [](WindowingState&, WindowingState::Window& x) { return x.id; });
}

HWND get_parent(HWND window) {
  return on_own(value_of(window), HWND{nullptr}, [](WindowingState&, WindowingState::Window& x) { return as_hwnd(x.parent); });
}

bool set_window_text(HWND window, const char16_t* text) {
  if (failed_entry("set_window_text")) return false;
  const auto handle = value_of(window);
  const std::u16string value = text ? std::u16string(text) : std::u16string();
  const bool ok = on_own(handle, false, [&](WindowingState&, WindowingState::Window& x) {
    x.title = value;
    ++x.invalidations;
    return true;
  });
  if (ok) detail::append_desktop_log("set_window_text", {{"window", handle}, {"text", detail::utf16_to_utf8_lossy(value)}});
  return ok;
}

bool get_client_rect(HWND window, RECT* rect) {
  if (rect == nullptr) return fail(error_invalid_parameter, false);
  if (failed_entry("get_client_rect")) return false;
  return on_own(value_of(window), false, [&](WindowingState&, WindowingState::Window& x) {
    const auto f = detail::frame_of(x);
    *rect = {0, 0, std::max(0, x.rect.right - x.rect.left - f.left - f.right),
             std::max(0, x.rect.bottom - x.rect.top - f.top - f.bottom)};
    return true;
  });
}

bool enable_window(HWND window, bool enable) {
  if (failed_entry("enable_window")) return false;
  return on_own(value_of(window), false, [&](WindowingState&, WindowingState::Window& x) {
    const bool was_disabled = !x.enabled;
    x.enabled = enable;
    if (enable) x.style &= ~ws_disabled;
    else x.style |= ws_disabled;
    return was_disabled;
  });
}

bool is_window_enabled(HWND window) {
  return on_own(value_of(window), false, [](WindowingState&, WindowingState::Window& x) { return x.enabled; });
}

HWND set_focus(HWND window) {
  if (failed_entry("set_focus")) return nullptr;
  return on_own(value_of(window), HWND{nullptr}, [&](WindowingState& w, WindowingState::Window&) {
    return as_hwnd(std::exchange(w.focus, value_of(window)));
  });
}

HWND get_focus() {
  return detail::current_machine()->windowing.with([](WindowingState& w) {
    return w.windows.contains(w.focus) ? as_hwnd(w.focus) : HWND{nullptr};
  });
}

bool invalidate_rect(HWND window, const RECT* /*rect*/, bool /*erase*/) {
  if (failed_entry("invalidate_rect")) return false;
  return on_own(value_of(window), false, [](WindowingState&, WindowingState::Window& x) {
    ++x.invalidations;
    return true;
  });
}

bool redraw_window(HWND window, const RECT* rect, void* /*region*/, UINT flags) {
  if (failed_entry("redraw_window")) return false;
  return (flags & rdw_invalidate) == 0 || invalidate_rect(window, rect, (flags & rdw_erase) != 0);
}

bool update_window(HWND window) {
  if (failed_entry("update_window")) return false;
  return on_own(value_of(window), false, [](WindowingState&, WindowingState::Window&) { return true; });
}

UINT_PTR set_timer(HWND window, UINT_PTR id, UINT elapse_ms, TIMERPROC callback) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "set_timer");
  if (failed_entry("set_timer")) return 0;
  if (callback != nullptr || window == nullptr) return fail(error_invalid_parameter, UINT_PTR{0});
  // Windows raises a period below 10 ms to 10 ms.
  const UINT period = std::max<UINT>(elapse_ms, 10);
  const auto due = stand_in_monotonic_ms() + period;
  const auto handle = value_of(window);
  const bool ok = on_own(handle, false, [&](WindowingState& w, WindowingState::Window& x) {
    if (x.thread != std::this_thread::get_id()) return fail(error_access_denied, false);
    std::erase_if(w.timers, [&](const auto& t) { return t.window == handle && t.id == id; });
    w.timers.push_back({handle, id, period, due, x.thread});
    return true;
  });
  if (!ok) return 0;
  detail::append_desktop_log("set_timer", {{"window", handle}, {"id", id}, {"ms", period}});
  return id;
}

bool kill_timer(HWND window, UINT_PTR id) {
  if (failed_entry("kill_timer")) return false;
  const auto handle = value_of(window);
  const bool ok = detail::current_machine()->windowing.with([&](WindowingState& w) {
    return std::erase_if(w.timers, [&](const auto& t) { return t.window == handle && t.id == id; }) > 0;
  });
  if (!ok) return fail(error_invalid_parameter, false);
  detail::append_desktop_log("kill_timer", {{"window", handle}, {"id", id}});
  return true;
}

HCURSOR load_cursor(HINSTANCE instance, std::uintptr_t resource) {
  if (failed_entry("load_cursor")) return nullptr;
  if (instance != nullptr || resource != idc_arrow) return fail(error_file_not_found, HCURSOR{nullptr});
  return reinterpret_cast<HCURSOR>(std::uintptr_t{0x10003});
}

bool is_dialog_message(HWND dialog, MSG* message) {
  if (message == nullptr || message->hwnd == nullptr || dialog == nullptr) return false;
  const auto d = value_of(dialog);
  const auto target = value_of(message->hwnd);
  const bool ours = detail::current_machine()->windowing.with(
      [&](WindowingState& w) { return w.windows.contains(d) && is_descendant(w, target, d); });
  if (!ours) return false;
  if (message->message == wm_keydown) {
    if (message->wParam == vk_return || message->wParam == vk_escape) {
      (void)send_message(dialog, wm_command, makewparam(message->wParam == vk_return ? 1 : 2, 0), 0);
      return true;
    }
    if (message->wParam == vk_tab) {
      // The next enabled, visible control after the focused one, in creation order.
      detail::current_machine()->windowing.with([&](WindowingState& w) {
        std::vector<std::uintptr_t> order;
        for (const auto& [h, x] : w.windows)
          if (x.parent == d && x.visible && x.enabled) order.push_back(h);
        if (order.empty()) return;
        auto it = std::find(order.begin(), order.end(), w.focus);
        w.focus = it == order.end() || std::next(it) == order.end() ? order.front() : *std::next(it);
      });
      return true;
    }
  }
  // Everything else for the dialog and its controls is dispatched here, as Windows does.
  (void)dispatch_message(message);
  return true;
}

}  // namespace mw::win
