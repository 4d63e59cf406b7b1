#include "mw/win/testing/desktop.hpp"

#include "desktop_internal.hpp"
#include "utf16.hpp"

namespace mw::win::testing {
namespace {
template <class F>
auto with_desktop(F&& f) {
  return detail::with_desktop(*detail::current_machine(), std::forward<F>(f));
}
std::uintptr_t value_of(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }
}  // namespace

void add_process(const DesktopProcess& p) {
  with_desktop([&](DesktopState& d) {
    DesktopState::Process proc;
    proc.pid = p.pid;
    proc.image = p.image;
    proc.session = p.session;
    proc.integrity = p.integrity;
    proc.icon_file = p.icon_file;
    proc.openable = p.openable;
    proc.token_readable = p.token_readable;
    d.processes.insert_or_assign(p.pid, proc);
  });
}

HWND add_window(const DesktopWindow& w) {
  return with_desktop([&](DesktopState& d) {
    DesktopState::Window win;
    win.handle = w.handle ? w.handle : (d.next_window += 0x10);
    win.pid = w.pid;
    win.thread = detail::window_thread_of(w.pid);
    win.title = w.title;
    win.class_name = w.class_name;
    win.rect = w.rect;
    win.visible = w.visible;
    win.minimized = w.minimized;
    win.cloaked = w.cloaked;
    win.tool = w.tool;
    win.fill = w.fill;
    win.text = w.text;
    d.windows.push_back(win);
    return reinterpret_cast<HWND>(win.handle);
  });
}

bool load_desktop(std::string_view json, std::string* error) {
  return with_desktop([&](DesktopState& d) { return detail::load_desktop_fixture(d, json, error); });
}

void set_foreground(HWND window) {
  with_desktop([&](DesktopState& d) { d.foreground = value_of(window); });
}

bool change_window(HWND window, const WindowChange& change) {
  return with_desktop([&](DesktopState& d) {
    auto* w = detail::find_window(d, value_of(window));
    if (w == nullptr) return false;
    if (change.rect) w->rect = *change.rect;
    if (change.fill) w->fill = *change.fill;
    if (change.text) w->text = *change.text;
    // A move keeps the contents; a new size is redrawn anyway when next captured.
    if (change.fill || change.text) w->picture.reset();
    return true;
  });
}

static_assert(static_cast<int>(ForegroundPolicy::Refuse) ==
              static_cast<int>(DesktopState::ForegroundPolicy::Refuse));

void set_foreground_policy(ForegroundPolicy policy) {
  with_desktop([&](DesktopState& d) {
    d.foreground_policy = static_cast<DesktopState::ForegroundPolicy>(static_cast<int>(policy));
  });
}

void set_virtual_screen(RECT screen) {
  with_desktop([&](DesktopState& d) { d.screen = screen; });
}

void set_file_icon(std::string_view path, std::string_view icon_file) {
  with_desktop([&](DesktopState& d) { d.file_icons.insert_or_assign(std::string(path), std::string(icon_file)); });
}

std::vector<HWND> z_order() {
  return with_desktop([](DesktopState& d) {
    std::vector<HWND> out;
    for (const auto& w : d.windows) out.push_back(reinterpret_cast<HWND>(w.handle));
    return out;
  });
}

bool is_minimized(HWND window) {
  return with_desktop([&](DesktopState& d) {
    auto* w = detail::find_window(d, value_of(window));
    return w && w->minimized;
  });
}

std::optional<DWORD> exit_code_of(DWORD pid) {
  return with_desktop([&](DesktopState& d) -> std::optional<DWORD> {
    auto it = d.processes.find(pid);
    if (it == d.processes.end() || !it->second.ended) return std::nullopt;
    return it->second.exit_code;
  });
}

std::vector<DesktopCall> desktop_calls() {
  return with_desktop([](DesktopState& d) {
    std::vector<DesktopCall> out;
    for (const auto& c : d.calls) out.push_back({c.call, c.window, c.value});
    return out;
  });
}

std::size_t pictures_drawn() {
  return with_desktop([](DesktopState& d) { return d.pictures_drawn; });
}

std::size_t live_gdi_objects() {
  return with_desktop([](DesktopState& d) { return d.bitmaps.size() + d.dcs.size() + d.icons.size(); });
}

}  // namespace mw::win::testing
