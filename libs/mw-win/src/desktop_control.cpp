#include "mw/win/desktop_control.hpp"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "controls_internal.hpp"
#include "desktop_control_internal.hpp"
#include "machine.hpp"
#include "render.hpp"
#include "mw/win/environment.hpp"
#include "utf16.hpp"
#include "windowing_internal.hpp"

namespace mw::win {
namespace {

using json = nlohmann::json;

json menu_rows(const WindowingState& w, std::uintptr_t menu) {
  json rows = json::array();
  auto it = w.menus.find(menu);
  if (it == w.menus.end()) return rows;
  for (const auto& item : it->second) {
    json row{{"flags", item.flags}, {"text", detail::utf16_to_utf8_lossy(item.text)}, {"id", item.id}};
    if (item.submenu) row["items"] = menu_rows(w, item.submenu);
    rows.push_back(std::move(row));
  }
  return rows;
}

template <typename F>
json poll(std::int64_t wait_ms, F&& f) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait_ms);
  for (;;) {
    json v = f();
    if (!v.is_null() || std::chrono::steady_clock::now() >= end) return v;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

std::string fmt_missing(const char* key) { return std::string("no integer ") + key; }

// The own top-level window of a class; throws when none exists.
std::uintptr_t own_window_of(Machine& m, const std::string& window_class) {
  const auto cls = detail::utf8_to_utf16_lossy(window_class);
  const auto handle = m.windowing.with([&](WindowingState& w) -> std::uintptr_t {
    for (const auto& [h, x] : w.windows)
      if (x.parent == 0 && x.class_name == cls) return h;
    return 0;
  });
  if (handle == 0) throw std::runtime_error("no window of class " + window_class);
  return handle;
}

std::uintptr_t control_of(Machine& m, const DesktopRequest& r) {
  const auto control = detail::find_control(own_window_of(m, r.window_class), r.id);
  if (control == 0) throw std::runtime_error("no control " + std::to_string(r.id) + " in " + r.window_class);
  return control;
}

json controls_json(Machine& m, const std::string& window_class) {
  const auto cls = detail::utf8_to_utf16_lossy(window_class);
  return m.windowing.with([&](WindowingState& w) -> json {
    std::uintptr_t top = 0;
    for (const auto& [h, x] : w.windows)
      if (x.parent == 0 && x.class_name == cls) top = h;
    if (top == 0) return nullptr;
    json out = json::array();
    for (const auto& [h, x] : w.windows) {
      if (x.parent != top) continue;
      json items = json::array();
      for (const auto& item : x.items) items.push_back(detail::utf16_to_utf8_lossy(item));
      out.push_back({{"id", x.id}, {"class", detail::utf16_to_utf8_lossy(x.class_name)},
                     {"text", detail::utf16_to_utf8_lossy(x.title)}, {"enabled", x.enabled}, {"visible", x.visible},
                     {"rect", {x.rect.left, x.rect.top, x.rect.right, x.rect.bottom}}, {"items", std::move(items)},
                     {"selection", x.selection}});
    }
    return out;
  });
}

void check_done(const std::string& refused) {
  if (!refused.empty()) throw std::runtime_error(refused);
}

json render(Machine& m, const DesktopRequest& r) {
  if (r.what == "window") {
    std::string error;
    if (!detail::render_own_window_on_its_thread(own_window_of(m, r.window_class), r.path, &error))
      throw std::runtime_error(error.empty() ? "could not render the window" : error);
    return true;
  }
  if (r.what == "menu") {
    const auto items = m.windowing.with([](WindowingState& w) -> std::optional<std::vector<WindowingState::MenuItem>> {
      if (!w.open_menu) return std::nullopt;
      auto it = w.menus.find(w.open_menu->menu);
      if (it == w.menus.end()) return std::nullopt;
      return it->second;
    });
    if (!items) throw std::runtime_error("no menu is open");
    return detail::render_menu_png(*items, r.path);
  }
  if (r.what == "box") {
    const auto box = m.message_boxes.with([](MessageBoxState& s) { return s.open; });
    if (!box) throw std::runtime_error("no message box is open");
    return detail::render_box_png(box->caption, box->text, r.path);
  }
  const auto [tip, balloons] = m.windowing.with([](WindowingState& w) {
    std::vector<std::pair<std::u16string, std::u16string>> b;
    for (const auto& x : w.balloons) b.emplace_back(x.title, x.text);
    return std::pair(w.icons.empty() ? std::u16string() : w.icons.front().tip, std::move(b));
  });
  return detail::render_tray_png(tip, balloons, r.path);
}

json run(const DesktopRequest& r) {
  auto m = detail::current_machine();
  switch (r.op) {
    case DesktopRequest::Op::Icons:
      return m->windowing.with([](WindowingState& w) {
        json out = json::array();
        for (const auto& i : w.icons) out.push_back({{"id", i.id}, {"tip", detail::utf16_to_utf8_lossy(i.tip)}});
        return out;
      });
    case DesktopRequest::Op::Balloons:
      return m->windowing.with([](WindowingState& w) {
        json out = json::array();
        for (const auto& b : w.balloons)
          out.push_back({{"title", detail::utf16_to_utf8_lossy(b.title)}, {"text", detail::utf16_to_utf8_lossy(b.text)}});
        return out;
      });
    case DesktopRequest::Op::Click: {
      const auto icon = m->windowing.with([](WindowingState& w) -> std::optional<WindowingState::Icon> {
        if (w.icons.empty()) return std::nullopt;
        return w.icons.front();
      });
      if (!icon) throw std::runtime_error("no icon in the notification area");
      return post_message(reinterpret_cast<HWND>(icon->window), icon->callback, icon->id, r.mouse);
    }
    case DesktopRequest::Op::Menu:
      return poll(r.number, [&] {
        return m->windowing.with([](WindowingState& w) -> json {
          if (!w.open_menu || w.open_menu->answer) return nullptr;
          return menu_rows(w, w.open_menu->menu);
        });
      });
    case DesktopRequest::Op::Choose:
      return m->windowing.with([&](WindowingState& w) {
        if (!w.open_menu || w.open_menu->answer) return false;
        w.open_menu->answer = static_cast<int>(r.number);
        return true;
      });
    case DesktopRequest::Op::Box:
      return poll(r.number, [&] {
        return m->message_boxes.with([](MessageBoxState& s) -> json {
          if (!s.open || s.open->answer) return nullptr;
          return {{"text", detail::utf16_to_utf8_lossy(s.open->text)},
                  {"caption", detail::utf16_to_utf8_lossy(s.open->caption)},
                  {"type", s.open->type}};
        });
      });
    case DesktopRequest::Op::Render:
      return render(*m, r);
    case DesktopRequest::Op::Dialog:
      return poll(r.number, [&] {
        return m->shell_dialogs.with([](ShellDialogState& s) -> json {
          if (!s.open || s.open->answer) return nullptr;
          return {{"kind", s.open->kind}, {"title", detail::utf16_to_utf8_lossy(s.open->title)},
                  {"options", s.open->options}};
        });
      });
    case DesktopRequest::Op::Pick:
      return m->shell_dialogs.with([&](ShellDialogState& s) {
        if (!s.open || s.open->answer) return false;
        ShellDialogState::Answer answer{r.folders.empty(), {}};
        for (const auto& f : r.folders) answer.folders.push_back(detail::utf8_to_utf16_lossy(f));
        s.open->answer = std::move(answer);
        return true;
      });
    case DesktopRequest::Op::Windows:
      return m->windowing.with([](WindowingState& w) {
        json out = json::array();
        for (const auto& [h, x] : w.windows)
          if (x.parent == 0)
            out.push_back({{"class", detail::utf16_to_utf8_lossy(x.class_name)},
                           {"title", detail::utf16_to_utf8_lossy(x.title)}, {"visible", x.visible}});
        return out;
      });
    case DesktopRequest::Op::Counts: {
      const auto c = detail::own_resource_counts(*m);
      return {{"windows", c.windows}, {"gdi_objects", c.gdi_objects}};
    }
    case DesktopRequest::Op::Controls:
      return poll(r.number, [&] { return controls_json(*m, r.window_class); });
    case DesktopRequest::Op::ClickControl:
      check_done(detail::script_click(control_of(*m, r)));
      return true;
    case DesktopRequest::Op::Type:
      check_done(detail::script_type(control_of(*m, r), detail::utf8_to_utf16_lossy(r.text)));
      return true;
    case DesktopRequest::Op::Select:
      check_done(detail::script_select(control_of(*m, r), static_cast<int>(r.number)));
      return true;
    case DesktopRequest::Op::Press: {
      const auto window = own_window_of(*m, r.window_class);
      const auto focus = m->windowing.with([&](WindowingState& w) { return w.windows.contains(w.focus) ? w.focus : 0; });
      return post_message(reinterpret_cast<HWND>(focus != 0 ? focus : window), wm_keydown, r.key, 0);
    }
    case DesktopRequest::Op::Answer:
      return m->message_boxes.with([&](MessageBoxState& s) {
        if (!s.open || s.open->answer) return false;
        s.open->answer = static_cast<int>(r.number);
        return true;
      });
  }
  return nullptr;
}

void serve_connection(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    buffer.append(chunk, static_cast<std::size_t>(n));
    // A peer that never ends its line gets no more than this.
    if (buffer.size() > 65536) break;
    for (std::size_t end; (end = buffer.find('\n')) != std::string::npos;) {
      const std::string reply = answer_desktop_request(std::string_view(buffer).substr(0, end)) + "\n";
      buffer.erase(0, end + 1);
      for (std::size_t sent = 0; sent < reply.size();) {
        const ssize_t w = ::write(fd, reply.data() + sent, reply.size() - sent);
        if (w <= 0) {
          ::close(fd);
          return;
        }
        sent += static_cast<std::size_t>(w);
      }
    }
  }
  ::close(fd);
}

void serve(int listener) {
  for (;;) {
    const int fd = ::accept(listener, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve_connection, fd).detach();
  }
}

}  // namespace

std::expected<DesktopRequest, std::string> parse_desktop_request(std::string_view line) {
  const json j = json::parse(line, nullptr, false);
  if (!j.is_object()) return std::unexpected(std::string("not a JSON object"));
  const auto op = j.find("op");
  if (op == j.end() || !op->is_string()) return std::unexpected(std::string("no op"));
  const std::string name = op->get<std::string>();
  auto number = [&](const char* key, std::int64_t lo, std::int64_t hi) -> std::expected<std::int64_t, std::string> {
    const auto it = j.find(key);
    if (it == j.end() || !it->is_number_integer()) return std::unexpected(fmt_missing(key));
    const auto v = it->get<std::int64_t>();
    if (v < lo || v > hi) return std::unexpected(std::string(key) + " out of range");
    return v;
  };
  DesktopRequest r;
  if (name == "icons") {
    r.op = DesktopRequest::Op::Icons;
  } else if (name == "balloons") {
    r.op = DesktopRequest::Op::Balloons;
  } else if (name == "click" && j.contains("id")) {
    r.op = DesktopRequest::Op::ClickControl;
  } else if (name == "click") {
    r.op = DesktopRequest::Op::Click;
    const auto mouse = j.find("mouse");
    const std::string which = mouse != j.end() && mouse->is_string() ? mouse->get<std::string>() : "";
    if (which == "left") r.mouse = wm_lbuttonup;
    else if (which == "right") r.mouse = wm_rbuttonup;
    else if (which == "double") r.mouse = wm_lbuttondblclk;
    else if (which == "right-down") r.mouse = wm_rbuttondown;
    else return std::unexpected(std::string("mouse must be left, right, double or right-down"));
  } else if (name == "menu" || name == "box") {
    r.op = name == "menu" ? DesktopRequest::Op::Menu : DesktopRequest::Op::Box;
    if (j.contains("wait_ms")) {
      auto v = number("wait_ms", 0, 60000);
      if (!v) return std::unexpected(v.error());
      r.number = *v;
    }
  } else if (name == "choose") {
    r.op = DesktopRequest::Op::Choose;
    auto v = number("id", 0, 0xFFFF);
    if (!v) return std::unexpected(v.error());
    r.number = *v;
  } else if (name == "answer") {
    r.op = DesktopRequest::Op::Answer;
    auto v = number("button", 1, 11);
    if (!v) return std::unexpected(v.error());
    r.number = *v;
  } else if (name == "dialog") {
    r.op = DesktopRequest::Op::Dialog;
    if (j.contains("wait_ms")) {
      auto v = number("wait_ms", 0, 60000);
      if (!v) return std::unexpected(v.error());
      r.number = *v;
    }
  } else if (name == "pick") {
    r.op = DesktopRequest::Op::Pick;
    const auto folders = j.find("folders");
    if (folders != j.end()) {
      if (!folders->is_array()) return std::unexpected(std::string("folders must be a list of paths"));
      for (const auto& f : *folders) {
        if (!f.is_string() || f.get<std::string>().empty()) return std::unexpected(std::string("folders must be a list of paths"));
        r.folders.push_back(f.get<std::string>());
      }
    }
  } else if (name == "windows") {
    r.op = DesktopRequest::Op::Windows;
  } else if (name == "counts") {
    r.op = DesktopRequest::Op::Counts;
  } else if (name == "controls" || name == "type" || name == "select" || name == "press") {
    r.op = name == "controls" ? DesktopRequest::Op::Controls
           : name == "type"   ? DesktopRequest::Op::Type
           : name == "select" ? DesktopRequest::Op::Select
                              : DesktopRequest::Op::Press;
    if (name == "controls" && j.contains("wait_ms")) {
      auto v = number("wait_ms", 0, 60000);
      if (!v) return std::unexpected(v.error());
      r.number = *v;
    }
    if (name == "type") {
      const auto text = j.find("text");
      if (text == j.end() || !text->is_string()) return std::unexpected(std::string("type needs text"));
      r.text = text->get<std::string>();
    }
    if (name == "select") {
      auto v = number("line", 0, 100000);
      if (!v) return std::unexpected(v.error());
      r.number = *v;
    }
    if (name == "press") {
      const auto key = j.find("key");
      if (key != j.end() && key->is_string()) {
        const auto k = key->get<std::string>();
        if (k == "escape") r.key = static_cast<std::uint32_t>(vk_escape);
        else if (k == "return") r.key = static_cast<std::uint32_t>(vk_return);
        else if (k == "tab") r.key = static_cast<std::uint32_t>(vk_tab);
        else return std::unexpected(std::string("key must be escape, return, tab or a number"));
      } else {
        auto v = number("key", 1, 0xFE);
        if (!v) return std::unexpected(v.error());
        r.key = static_cast<std::uint32_t>(*v);
      }
    }
  } else if (name == "render") {
    r.op = DesktopRequest::Op::Render;
    const auto what = j.find("what");
    const auto path = j.find("path");
    if (what == j.end() || !what->is_string() || path == j.end() || !path->is_string())
      return std::unexpected(std::string("render needs what and path"));
    r.what = what->get<std::string>();
    r.path = path->get<std::string>();
    if (r.what != "menu" && r.what != "box" && r.what != "tray" && r.what != "window")
      return std::unexpected(std::string("what must be menu, box, tray or window"));
    if (r.path.empty()) return std::unexpected(std::string("empty path"));
  } else {
    return std::unexpected("unknown op " + name);
  }
  const bool names_window = r.op == DesktopRequest::Op::Controls || r.op == DesktopRequest::Op::ClickControl ||
                            r.op == DesktopRequest::Op::Type || r.op == DesktopRequest::Op::Select ||
                            r.op == DesktopRequest::Op::Press ||
                            (r.op == DesktopRequest::Op::Render && r.what == "window");
  if (names_window) {
    const auto cls = j.find("class");
    if (cls == j.end() || !cls->is_string() || cls->get<std::string>().empty())
      return std::unexpected(std::string("a window class is needed"));
    r.window_class = cls->get<std::string>();
  }
  if (r.op == DesktopRequest::Op::ClickControl || r.op == DesktopRequest::Op::Type || r.op == DesktopRequest::Op::Select) {
    auto v = number("id", 0, 0xFFFF);
    if (!v) return std::unexpected(v.error());
    r.id = static_cast<int>(*v);
  }
  return r;
}

std::string answer_desktop_request(std::string_view line) {
  const auto request = parse_desktop_request(line);
  json reply;
  if (!request) {
    reply = {{"ok", false}, {"error", request.error()}};
  } else {
    try {
      reply = {{"ok", true}, {"result", run(*request)}};
    } catch (const std::exception& e) {
      reply = {{"ok", false}, {"error", e.what()}};
    }
  }
  return reply.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace detail {

void start_desktop_control_once() {
  static std::atomic<bool> started{false};
  const auto path = get_environment_variable("MW_WIN_DESKTOP_SOCKET");
  if (!path || path->empty() || started.exchange(true)) return;
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path->size() >= sizeof(address.sun_path)) return;
  std::memcpy(address.sun_path, path->c_str(), path->size());
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener < 0) return;
  ::unlink(path->c_str());
  // Owner only from the start: the socket drives this user's windows.
  const mode_t old_mask = ::umask(0177);
  const bool bound = ::bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
  ::umask(old_mask);
  if (!bound || ::listen(listener, 8) != 0) {
    ::close(listener);
    return;
  }
  current_machine()->message_boxes.with([](MessageBoxState& s) { s.modal = true; });
  current_machine()->shell_dialogs.with([](ShellDialogState& s) { s.modal = true; });
  std::thread(serve, listener).detach();
}

}  // namespace detail
}  // namespace mw::win
