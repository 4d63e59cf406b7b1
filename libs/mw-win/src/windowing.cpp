#include "mw/win/windowing.hpp"

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "desktop_control_internal.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"
#include "controls_internal.hpp"
#include "mw/win/controls.hpp"

namespace mw::win {
namespace {

constexpr std::uintptr_t kFirstOwnWindow = 0x200000;
constexpr std::uintptr_t kEndOwnWindows = 0x300000;
constexpr DWORD error_access_denied_code = 5;
constexpr DWORD error_invalid_index = 1413;

static_assert(sizeof(NOTIFYICONDATAW) == 976, "NOTIFYICONDATAW has the shell's 64-bit size");

std::optional<DWORD> enter(const std::shared_ptr<Machine>& m, std::string_view call) {
  return detail::enter_call(*m, call);
}

template <typename R>
R fail(DWORD code, R value) {
  set_last_error(code);
  return value;
}

std::uintptr_t value_of(const void* p) { return reinterpret_cast<std::uintptr_t>(p); }

std::shared_ptr<WindowingState::Queue> queue_of(WindowingState& w, std::thread::id thread) {
  auto& q = w.queues[thread];
  if (!q) q = std::make_shared<WindowingState::Queue>();
  return q;
}

std::shared_ptr<WindowingState::Queue> my_queue(const std::shared_ptr<Machine>& m) {
  return m->windowing.with([](WindowingState& w) { return queue_of(w, std::this_thread::get_id()); });
}

std::u16string from_buffer(const char16_t* buffer, std::size_t capacity) {
  std::size_t n = 0;
  while (n < capacity && buffer[n] != 0) ++n;
  return std::u16string(buffer, n);
}

void erase_menu(WindowingState& w, std::uintptr_t menu) {
  auto it = w.menus.find(menu);
  if (it == w.menus.end()) return;
  const auto items = std::move(it->second);
  w.menus.erase(it);
  for (const auto& item : items)
    if (item.submenu != 0) erase_menu(w, item.submenu);
}

nlohmann::json menu_json(const WindowingState& w, std::uintptr_t menu) {
  nlohmann::json items = nlohmann::json::array();
  auto it = w.menus.find(menu);
  if (it == w.menus.end()) return items;
  for (const auto& item : it->second) {
    nlohmann::json row{{"flags", item.flags}, {"text", detail::utf16_to_utf8_lossy(item.text)}};
    if (item.submenu != 0)
      row["items"] = menu_json(w, item.submenu);
    else
      row["id"] = item.id;
    items.push_back(std::move(row));
  }
  return items;
}

}  // namespace

namespace detail {

bool is_own_window_handle(std::uintptr_t handle) { return handle >= kFirstOwnWindow && handle < kEndOwnWindows; }

bool post_to_own_window(Machine& machine, std::uintptr_t handle, UINT message, WPARAM w_param, LPARAM l_param) {
  if (auto code = enter_call(machine, "post_message")) return fail(*code, false);
  auto queue = machine.windowing.with([&](WindowingState& w) -> std::shared_ptr<WindowingState::Queue> {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) return nullptr;
    return queue_of(w, it->second.thread);
  });
  if (!queue) return fail(error_invalid_window_handle, false);
  {
    std::lock_guard lock(queue->mutex);
    queue->posted.push_back(MSG{reinterpret_cast<HWND>(handle), message, w_param, l_param, 0, {0, 0}});
  }
  queue->wake.notify_all();
  return true;
}

int run_modal(Machine& machine, const std::function<std::optional<int>()>& answered) {
  auto queue = machine.windowing.with([](WindowingState& w) { return queue_of(w, std::this_thread::get_id()); });
  for (;;) {
    if (auto answer = answered()) return *answer;
    std::optional<MSG> next = take_due_timer(machine);
    {
      std::unique_lock lock(queue->mutex);
      if (!next && queue->posted.empty()) queue->wake.wait_for(lock, std::chrono::milliseconds(5));
      if (!next && !queue->posted.empty()) {
        next = queue->posted.front();
        queue->posted.pop_front();
      }
    }
    if (next) (void)dispatch_message(&*next);
  }
}

OwnResourceCounts own_resource_counts(Machine& machine) {
  OwnResourceCounts c;
  c.windows = machine.windowing.with([](WindowingState& w) { return w.windows.size(); });
  c.gdi_objects = machine.desktop.with([](DesktopState& d) {
    std::size_t icons = 0;
    for (const auto& [id, _] : d.icons)
      if (id != 0x7F00) ++icons;
    std::size_t dcs = 0;
    for (const auto& [_, dc] : d.dcs)
      if (dc.kind == DesktopState::Dc::Kind::Memory) ++dcs;
    return d.bitmaps.size() + dcs + icons;
  });
  c.gdi_objects +=
      machine.paint.with([](PaintState& p) { return p.fonts.size() + p.brushes.size() + p.pens.size() + p.dcs.size() - 4; });
  return c;
}

std::size_t dispatch_thread_messages(Machine& machine) {
  auto queue = machine.windowing.with([](WindowingState& w) { return queue_of(w, std::this_thread::get_id()); });
  std::size_t n = 0;
  for (;;) {
    std::optional<MSG> next;
    {
      std::lock_guard lock(queue->mutex);
      if (!queue->posted.empty()) {
        next = queue->posted.front();
        queue->posted.pop_front();
      }
    }
    if (!next) next = take_due_timer(machine);
    if (!next) return n;
    (void)dispatch_message(&*next);
    ++n;
  }
}

}  // namespace detail

HMODULE get_module_handle(const char16_t* name) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "get_module_handle")) return fail<HMODULE>(*code, nullptr);
  if (name != nullptr) return fail<HMODULE>(error_file_not_found, nullptr);
  return reinterpret_cast<HMODULE>(0x140000000);
}

ATOM register_class_ex(const WNDCLASSEXW* wc) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "register_class_ex")) return fail<ATOM>(*code, 0);
  if (wc == nullptr || wc->cbSize != sizeof(WNDCLASSEXW) || wc->lpszClassName == nullptr || wc->lpfnWndProc == nullptr)
    return fail<ATOM>(error_invalid_parameter, 0);
  return m->windowing.with([&](WindowingState& w) -> ATOM {
    auto [it, added] = w.classes.emplace(std::u16string(wc->lpszClassName), wc->lpfnWndProc);
    if (!added) return fail<ATOM>(error_class_already_exists, 0);
    if (wc->hbrBackground != nullptr) w.class_brushes[it->first] = value_of(wc->hbrBackground);
    return static_cast<ATOM>(0xC000 + w.classes.size());
  });
}

HWND create_window_ex(DWORD ex_style, const char16_t* class_name, const char16_t* title, DWORD style, int x, int y,
                      int width, int height, HWND parent, HMENU menu, HINSTANCE /*instance*/, void* /*param*/) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "create_window_ex");
  if (auto code = enter(m, "create_window_ex")) return fail<HWND>(*code, nullptr);
  if (class_name == nullptr) return fail<HWND>(error_invalid_parameter, nullptr);
  const std::u16string cls(class_name);
  const bool system = detail::system_class_of(cls) != detail::SystemClass::None;
  const bool child = (style & ws_child) != 0;
  WNDPROC proc = nullptr;
  DWORD error = error_cannot_find_wnd_class;
  const std::uintptr_t handle = m->windowing.with([&](WindowingState& w) -> std::uintptr_t {
    if (!system) {
      auto it = w.classes.find(cls);
      if (it == w.classes.end()) return 0;
      proc = it->second;
    }
    if (child && !w.windows.contains(value_of(parent))) {
      error = error_invalid_window_handle;
      return 0;
    }
    const std::uintptr_t h = w.next_window += 0x10;
    WindowingState::Window window{cls, title ? std::u16string(title) : std::u16string(), proc, std::this_thread::get_id(), 0, false};
    window.parent = child ? value_of(parent) : 0;
    window.id = child ? static_cast<int>(value_of(menu)) : 0;
    window.style = style;
    window.ex_style = ex_style;
    window.visible = (style & ws_visible) != 0;
    window.enabled = (style & ws_disabled) == 0;
    const int left = x == cw_usedefault ? 100 : x, top = x == cw_usedefault ? 100 : y;
    const int w_px = width == cw_usedefault ? 640 : width, h_px = width == cw_usedefault ? 480 : height;
    window.rect = RECT{left, top, left + std::max(0, w_px), top + std::max(0, h_px)};
    w.windows[h] = std::move(window);
    (void)queue_of(w, std::this_thread::get_id());
    return h;
  });
  if (handle == 0) return fail<HWND>(error, nullptr);
  detail::start_desktop_control_once();
  detail::append_desktop_log("create_window_ex", {{"window", handle}, {"class", detail::utf16_to_utf8_lossy(cls)}});
  if (proc != nullptr && proc(reinterpret_cast<HWND>(handle), wm_create, 0, 0) == -1) {
    // A window whose WM_CREATE answers -1 is not made.
    (void)destroy_window(reinterpret_cast<HWND>(handle));
    return fail<HWND>(error_invalid_window_handle, nullptr);
  }
  return reinterpret_cast<HWND>(handle);
}

bool destroy_window(HWND window) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "destroy_window");
  if (auto code = enter(m, "destroy_window")) return fail(*code, false);
  const auto handle = value_of(window);
  DWORD error = 0;
  std::vector<std::uintptr_t> children;
  bool already = false;
  WNDPROC proc = m->windowing.with([&](WindowingState& w) -> WNDPROC {
    auto it = w.windows.find(handle);
    if (it == w.windows.end()) {
      error = error_invalid_window_handle;
      return nullptr;
    }
    if (it->second.thread != std::this_thread::get_id()) {
      error = error_access_denied_code;
      return nullptr;
    }
    already = std::exchange(it->second.destroying, true);
    for (const auto& [h, x] : w.windows)
      if (x.parent == handle) children.push_back(h);
    return it->second.proc ? it->second.proc : &def_window_proc;
  });
  if (proc == nullptr) return fail(error, false);
  if (already) return true;
  // As on Windows: the window hears WM_DESTROY first, then its children go.
  (void)proc(window, wm_destroy, 0, 0);
  for (auto child : children) (void)destroy_window(reinterpret_cast<HWND>(child));
  m->windowing.with([&](WindowingState& w) {
    w.windows.erase(handle);
    std::erase_if(w.timers, [&](const auto& t) { return t.window == handle; });
    if (w.focus == handle) w.focus = 0;
    if (w.foreground == handle) w.foreground = 0;
  });
  m->paint.with([&](PaintState& p) { p.logs.erase(handle); });
  detail::append_desktop_log("destroy_window", {{"window", handle}});
  return true;
}

LRESULT def_window_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  return detail::default_proc(window, message, w_param, l_param);
}

LONG_PTR set_window_long_ptr(HWND window, int index, LONG_PTR value) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "set_window_long_ptr")) return fail<LONG_PTR>(*code, 0);
  return m->windowing.with([&](WindowingState& w) -> LONG_PTR {
    auto it = w.windows.find(value_of(window));
    if (it == w.windows.end()) return fail<LONG_PTR>(error_invalid_window_handle, 0);
    if (index != gwlp_userdata) return fail<LONG_PTR>(error_invalid_index, 0);
    set_last_error(error_success);
    return std::exchange(it->second.user_data, value);
  });
}

LONG_PTR get_window_long_ptr(HWND window, int index) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "get_window_long_ptr")) return fail<LONG_PTR>(*code, 0);
  return m->windowing.with([&](WindowingState& w) -> LONG_PTR {
    auto it = w.windows.find(value_of(window));
    if (it == w.windows.end()) return fail<LONG_PTR>(error_invalid_window_handle, 0);
    if (index != gwlp_userdata) return fail<LONG_PTR>(error_invalid_index, 0);
    return it->second.user_data;
  });
}

int get_message(MSG* message, HWND /*window*/, UINT /*filter_min*/, UINT /*filter_max*/) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "get_message");
  if (auto code = enter(m, "get_message")) return fail(*code, -1);
  if (message == nullptr) return fail(error_invalid_parameter, -1);
  auto queue = my_queue(m);
  std::unique_lock lock(queue->mutex);
  for (;;) {
    if (!queue->posted.empty() || queue->quit) break;
    // Timers are due by the stand-in's clock, which a test may step: with a timer the wait
    // looks at the clock now and then.
    lock.unlock();
    if (auto timer = detail::take_due_timer(*m)) {
      *message = *timer;
      return 1;
    }
    const bool timers = detail::thread_has_timers(*m);
    lock.lock();
    if (!queue->posted.empty() || queue->quit) break;
    if (timers)
      queue->wake.wait_for(lock, std::chrono::milliseconds(5));
    else
      queue->wake.wait(lock, [&] { return !queue->posted.empty() || queue->quit; });
  }
  if (!queue->posted.empty()) {
    *message = queue->posted.front();
    queue->posted.pop_front();
    return 1;
  }
  *message = MSG{nullptr, wm_quit, static_cast<WPARAM>(*queue->quit), 0, 0, {0, 0}};
  queue->quit.reset();
  return 0;
}

bool translate_message(const MSG* /*message*/) { return false; }

LRESULT dispatch_message(const MSG* message) {
  if (message == nullptr || message->hwnd == nullptr) return 0;
  if (detail::dispatch_internal_message(*message)) return 0;
  auto m = detail::current_machine();
  const WNDPROC proc = m->windowing.with([&](WindowingState& w) -> WNDPROC {
    auto it = w.windows.find(value_of(message->hwnd));
    return it == w.windows.end() || it->second.thread != std::this_thread::get_id() ? nullptr : it->second.proc;
  });
  return proc ? proc(message->hwnd, message->message, message->wParam, message->lParam) : 0;
}

void post_quit_message(int exit_code) {
  auto m = detail::current_machine();
  auto queue = my_queue(m);
  {
    std::lock_guard lock(queue->mutex);
    queue->quit = exit_code;
  }
  queue->wake.notify_all();
}

UINT register_window_message(std::u16string_view name) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "register_window_message")) return fail<UINT>(*code, 0);
  if (name.empty()) return fail<UINT>(error_invalid_parameter, 0);
  return m->windowing.with([&](WindowingState& w) {
    auto [it, added] = w.registered_messages.emplace(std::u16string(name), 0);
    if (added) it->second = static_cast<UINT>(0xC0F0 + w.registered_messages.size());
    return it->second;
  });
}

HWND find_window(const char16_t* class_name, const char16_t* title) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "find_window")) return fail<HWND>(*code, nullptr);
  return m->windowing.with([&](WindowingState& w) -> HWND {
    for (const auto& [handle, window] : w.windows)
      if (window.parent == 0 && (class_name == nullptr || window.class_name == class_name) && (title == nullptr || window.title == title))
        return reinterpret_cast<HWND>(handle);
    return fail<HWND>(error_file_not_found, nullptr);
  });
}

bool shell_notify_icon(DWORD message, const NOTIFYICONDATAW* data) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "shell_notify_icon");
  const auto code = enter(m, "shell_notify_icon");
  if (data == nullptr || data->cbSize != sizeof(NOTIFYICONDATAW)) return fail(error_invalid_parameter, false);
  const std::uintptr_t window = value_of(data->hWnd);
  const std::u16string tip = data->uFlags & nif_tip ? from_buffer(data->szTip, 128) : std::u16string();
  const bool ok = !code && m->windowing.with([&](WindowingState& w) {
    auto it = std::find_if(w.icons.begin(), w.icons.end(),
                           [&](const WindowingState::Icon& i) { return i.window == window && i.id == data->uID; });
    bool done = false;
    if (message == nim_add && it == w.icons.end() && w.windows.contains(window)) {
      w.icons.push_back({window, data->uID, 0, 0, {}});
      it = std::prev(w.icons.end());
      done = true;
    } else if (message == nim_modify && it != w.icons.end()) {
      done = true;
    } else if (message == nim_delete && it != w.icons.end()) {
      w.icons.erase(it);
      w.notify_calls.push_back({message, data->uFlags, {}, true});
      return true;
    }
    if (done) {
      if (data->uFlags & nif_message) it->callback = data->uCallbackMessage;
      if (data->uFlags & nif_icon) it->icon = value_of(data->hIcon);
      if (data->uFlags & nif_tip) it->tip = tip;
      if (data->uFlags & nif_info)
        w.balloons.push_back({window, data->uID, from_buffer(data->szInfoTitle, 64), from_buffer(data->szInfo, 256),
                              data->dwInfoFlags});
    }
    w.notify_calls.push_back({message, data->uFlags, tip, done});
    return done;
  });
  nlohmann::json fields{{"message", message}, {"flags", data->uFlags}, {"ok", ok}};
  if (data->uFlags & nif_tip) fields["tip"] = detail::utf16_to_utf8_lossy(tip);
  if (data->uFlags & nif_info) {
    fields["info_title"] = detail::utf16_to_utf8_lossy(from_buffer(data->szInfoTitle, 64));
    fields["info"] = detail::utf16_to_utf8_lossy(from_buffer(data->szInfo, 256));
  }
  detail::append_desktop_log("shell_notify_icon", std::move(fields));
  if (code) return fail(*code, false);
  return ok ? true : fail(error_invalid_parameter, false);
}

HMENU create_popup_menu() {
  auto m = detail::current_machine();
  if (auto code = enter(m, "create_popup_menu")) return fail<HMENU>(*code, nullptr);
  return m->windowing.with([](WindowingState& w) {
    const std::uintptr_t h = w.next_menu += 0x10;
    w.menus[h];
    return reinterpret_cast<HMENU>(h);
  });
}

bool append_menu(HMENU menu, UINT flags, UINT_PTR id_or_submenu, const char16_t* text) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "append_menu")) return fail(*code, false);
  return m->windowing.with([&](WindowingState& w) {
    auto it = w.menus.find(value_of(menu));
    if (it == w.menus.end()) return fail(error_invalid_menu_handle, false);
    WindowingState::MenuItem item{flags, 0, text && !(flags & mf_separator) ? std::u16string(text) : std::u16string(), 0};
    if (flags & mf_popup) {
      if (!w.menus.contains(id_or_submenu) || id_or_submenu == value_of(menu))
        return fail(error_invalid_menu_handle, false);
      item.submenu = id_or_submenu;
    } else {
      item.id = id_or_submenu;
    }
    it->second.push_back(std::move(item));
    return true;
  });
}

int track_popup_menu(HMENU menu, UINT flags, int x, int y, int /*reserved*/, HWND owner, const RECT* /*rect*/) {
  auto m = detail::current_machine();
  detail::note_thread_affine_call(m, "track_popup_menu");
  if (auto code = enter(m, "track_popup_menu")) return fail(*code, 0);
  const std::uintptr_t handle = value_of(menu);
  std::optional<int> queued;
  nlohmann::json items;
  const bool known = m->windowing.with([&](WindowingState& w) {
    if (!w.menus.contains(handle)) return false;
    ++w.menus_shown;
    items = menu_json(w, handle);
    if (!w.queued_menu_choices.empty()) {
      queued = w.queued_menu_choices.front();
      w.queued_menu_choices.pop_front();
    } else {
      // Only one popup menu is active at a time: opening another dismisses the earlier one.
      if (w.open_menu) w.dismissed_menus.insert(w.open_menu->menu);
      w.open_menu = WindowingState::OpenMenu{handle, std::nullopt};
    }
    return true;
  });
  if (!known) return fail(error_invalid_menu_handle, 0);
  detail::append_desktop_log("track_popup_menu", {{"flags", flags}, {"x", x}, {"y", y}, {"items", std::move(items)}});
  const int chosen = queued ? *queued : detail::run_modal(*m, [&]() -> std::optional<int> {
    return m->windowing.with([&](WindowingState& w) -> std::optional<int> {
      if (w.dismissed_menus.erase(handle) == 1) return 0;
      if (!w.open_menu || w.open_menu->menu != handle || !w.open_menu->answer) return std::nullopt;
      const int answer = *w.open_menu->answer;
      w.open_menu.reset();
      return answer;
    });
  });
  detail::append_desktop_log("menu_choice", {{"id", chosen}});
  if (flags & tpm_returncmd) return chosen;
  if (chosen != 0 && owner != nullptr) (void)post_message(owner, 0x0111 /* WM_COMMAND */, static_cast<WPARAM>(chosen), 0);
  return chosen != 0 ? 1 : 0;
}

bool destroy_menu(HMENU menu) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "destroy_menu")) return fail(*code, false);
  return m->windowing.with([&](WindowingState& w) {
    if (!w.menus.contains(value_of(menu))) return fail(error_invalid_menu_handle, false);
    erase_menu(w, value_of(menu));
    return true;
  });
}

bool wts_register_session_notification(HWND window, DWORD /*flags*/) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "wts_register_session_notification")) return fail(*code, false);
  return m->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(value_of(window));
    if (it == w.windows.end()) return fail(error_invalid_window_handle, false);
    it->second.session_notifications = true;
    return true;
  });
}

bool wts_unregister_session_notification(HWND window) {
  auto m = detail::current_machine();
  if (auto code = enter(m, "wts_unregister_session_notification")) return fail(*code, false);
  return m->windowing.with([&](WindowingState& w) {
    auto it = w.windows.find(value_of(window));
    if (it == w.windows.end()) return fail(error_invalid_window_handle, false);
    it->second.session_notifications = false;
    return true;
  });
}

LANGID get_user_default_ui_language() {
  if (auto set = get_environment_variable("MW_WIN_UI_LANGUAGE"); set && !set->empty()) {
    char* end = nullptr;
    const unsigned long value = std::strtoul(set->c_str(), &end, 16);
    if (end != nullptr && *end == '\0' && value <= 0xFFFF) return static_cast<LANGID>(value);
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const auto value = get_environment_variable(name);
    if (!value || value->empty()) continue;
    const std::string_view locale = *value;
    if (locale.starts_with("zh_CN")) return 0x0804;
    if (locale.starts_with("zh_TW")) return 0x0404;
    if (locale.starts_with("zh_HK")) return 0x0C04;
    return 0x0409;
  }
  return 0x0409;
}

}  // namespace mw::win
