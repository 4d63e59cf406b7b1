#include "mw/win/desktop.hpp"

#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string_view>
#include <vector>

#include "desktop_internal.hpp"
#include "windowing_internal.hpp"
#include "controls_internal.hpp"
#include "desktop_log.hpp"
#include "display_internal.hpp"
#include "handle_table.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace detail {
namespace {


std::uint32_t parse_colour(const nlohmann::json& v) {
  if (v.is_number_unsigned()) return v.get<std::uint32_t>() & 0xFFFFFF;
  const std::string s = v.get<std::string>();
  if (s.size() != 7 || s[0] != '#') throw std::runtime_error("colours are #rrggbb");
  return static_cast<std::uint32_t>(std::stoul(s.substr(1), nullptr, 16));
}

}  // namespace

DWORD own_integrity() {
  // Root is the administrator here; a program the "runas" verb started is told so by the
  // variable shell_execute sets for it ("1"); "0" keeps a test run as root at medium.
  const char* elevated = std::getenv(kElevatedVariable);
  if (elevated != nullptr && std::string_view(elevated) == "1") return security_mandatory_high_rid;
  if (elevated != nullptr && std::string_view(elevated) == "0") return security_mandatory_medium_rid;
  return ::geteuid() == 0 ? security_mandatory_high_rid : security_mandatory_medium_rid;
}

DWORD own_token_integrity() {
  return with_desktop(*current_machine(), [](DesktopState& d) {
    const auto* p = find_process(d, static_cast<DWORD>(::getpid()));
    return p ? p->integrity : own_integrity();
  });
}

DWORD window_thread_of(DWORD pid) { return 0x40000000u | pid; }

void ensure_desktop_loaded(DesktopState& desktop) {
  if (desktop.loaded) return;
  desktop.loaded = true;
  const DWORD self = static_cast<DWORD>(::getpid());
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  DesktopState::Process me;
  me.pid = self;
  me.image = exe.string();
  me.integrity = own_integrity();
  desktop.processes.emplace(self, me);
  if (auto text = read_whole_file(stand_in_root() / "desktop.json")) {
    std::string error;
    (void)load_desktop_fixture(desktop, *text, &error);  // a broken fixture leaves what it set
  }
}

bool load_desktop_fixture(DesktopState& desktop, std::string_view text, std::string* error) {
  try {
    const auto doc = nlohmann::json::parse(text);
    const DWORD self = static_cast<DWORD>(::getpid());
    for (const auto& p : doc.value("processes", nlohmann::json::array())) {
      DesktopState::Process proc;
      proc.pid = p.value("self", false) ? self : p.at("pid").get<DWORD>();
      if (p.contains("image") && !p["image"].is_null()) proc.image = p["image"].get<std::string>();
      proc.session = p.value("session", DWORD{1});
      proc.integrity = p.value("integrity", DWORD{0x2000});
      proc.icon_file = p.value("icon", std::string());
      proc.openable = p.value("openable", true);
      proc.token_readable = p.value("token_readable", true);
      desktop.processes.insert_or_assign(proc.pid, proc);
    }
    for (const auto& w : doc.value("windows", nlohmann::json::array())) {
      DesktopState::Window win;
      win.handle = w.value("handle", std::uintptr_t{0});
      if (win.handle == 0) win.handle = desktop.next_window += 0x10;
      win.pid = w.value("self", false) ? self : w.at("pid").get<DWORD>();
      win.thread = window_thread_of(win.pid);
      win.title = utf8_to_utf16_lossy(w.value("title", std::string()));
      win.class_name = utf8_to_utf16_lossy(w.value("class", std::string()));
      const auto r = w.value("rect", std::vector<LONG>{0, 0, 640, 480});
      if (r.size() != 4) throw std::runtime_error("a rect is [left, top, right, bottom]");
      win.rect = {r[0], r[1], r[2], r[3]};
      win.visible = w.value("visible", true);
      win.minimized = w.value("minimized", false);
      win.cloaked = w.value("cloaked", false);
      win.tool = w.value("tool", false);
      if (w.contains("fill")) win.fill = parse_colour(w["fill"]);
      win.text = w.value("text", std::string());
      if (w.contains("elements")) win.uia_fixture = w["elements"].dump();
      // {"stamp": {"fps": N}}: a frame-stamp number stepping N times a second from now.
      if (auto stamp = w.find("stamp"); stamp != w.end()) {
        win.stamp_fps = stamp->value("fps", std::uint32_t{30});
        if (win.stamp_fps == 0 || win.stamp_fps > 1000) throw std::runtime_error("a stamp's fps is 1 to 1000");
        win.stamp_epoch_us = wall_clock_micros();
      }
      if (w.value("foreground", false)) desktop.foreground = win.handle;
      if (w.contains("focused")) desktop.fixture_focus = std::pair{win.handle, w["focused"].get<std::size_t>()};
      desktop.windows.push_back(std::move(win));
    }
    if (doc.contains("screen")) {
      const auto r = doc["screen"].get<std::vector<LONG>>();
      if (r.size() != 4) throw std::runtime_error("the screen is [left, top, right, bottom]");
      desktop.screen = {r[0], r[1], r[2], r[3]};
    }
    for (const auto& mon : doc.value("monitors", nlohmann::json::array())) {
      const auto r = mon.at("rect").get<std::vector<LONG>>();
      if (r.size() != 4) throw std::runtime_error("a monitor's rect is [left, top, right, bottom]");
      desktop.monitors.push_back({RECT{r[0], r[1], r[2], r[3]}, mon.value("dpi", UINT{96})});
    }
    if (auto icons = doc.find("file_icons"); icons != doc.end() && icons->is_object()) {
      for (auto it = icons->begin(); it != icons->end(); ++it)
        desktop.file_icons.insert_or_assign(it.key(), it.value().get<std::string>());
    }
    return true;
  } catch (const std::exception& e) {
    if (error) *error = e.what();
    return false;
  }
}

DesktopState::Window* find_window(DesktopState& desktop, std::uintptr_t handle) {
  if (handle == 0) return nullptr;
  for (auto& w : desktop.windows)
    if (w.handle == handle) return &w;
  return nullptr;
}

DesktopState::Process* find_process(DesktopState& desktop, DWORD pid) {
  auto it = desktop.processes.find(pid);
  return it == desktop.processes.end() || it->second.ended ? nullptr : &it->second;
}

RECT reported_rect(const DesktopState::Window& window) {
  if (window.minimized) return RECT{-32000, -32000, -31840, -31972};
  return window.rect;
}

void record_desktop_call(DesktopState& desktop, std::string_view call, std::uintptr_t window,
                         std::int64_t value) {
  desktop.calls.push_back({std::string(call), window, value});
  append_desktop_log(call, {{"window", window}, {"value", value}});
}

}  // namespace detail

namespace {


bool fail(DWORD code) {
  set_last_error(code);
  return false;
}

std::uintptr_t handle_value(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }
HWND as_hwnd(std::uintptr_t value) { return reinterpret_cast<HWND>(value); }

struct ProcessHandle : detail::KernelObject {
  ProcessHandle(DWORD p, DWORD a) : pid(p), access(a) {}
  DWORD pid;
  DWORD access;
};
struct TokenHandle : detail::KernelObject {
  explicit TokenHandle(DWORD p) : pid(p) {}
  DWORD pid;
};

// Entry of a window call: notes the thread, then the fault gate.
std::optional<DWORD> enter_window_call(const std::shared_ptr<Machine>& m, std::string_view call) {
  detail::note_thread_affine_call(m, call);
  return detail::enter_call(*m, call);
}

}  // namespace

// ---- processes ------------------------------------------------------------------------------

HANDLE open_process(DWORD desired_access, bool /*inherit_handle*/, DWORD process_id) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "open_process")) {
    set_last_error(*fault);
    return NULL_HANDLE;
  }
  const auto found = detail::with_desktop(*m, [&](DesktopState& d) -> DWORD {
    auto* p = detail::find_process(d, process_id);
    if (!p) return error_invalid_parameter;
    return p->openable ? error_success : error_access_denied;
  });
  if (found != error_success) {
    set_last_error(found);
    return NULL_HANDLE;
  }
  return detail::insert_handle(std::make_shared<ProcessHandle>(process_id, desired_access));
}

bool query_full_process_image_name(HANDLE process, DWORD /*flags*/, char16_t* buffer, DWORD* size) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "query_full_process_image_name")) return fail(*fault);
  auto h = detail::find_handle_as<ProcessHandle>(process);
  if (!h) return fail(error_invalid_handle);
  if (buffer == nullptr || size == nullptr) return fail(error_invalid_parameter);
  auto image = detail::with_desktop(*m, [&](DesktopState& d) -> std::optional<std::string> {
    auto* p = detail::find_process(d, h->pid);
    return p ? p->image : std::nullopt;
  });
  if (!image) return fail(error_access_denied);
  const std::u16string path = detail::utf8_to_utf16_lossy(*image);
  if (path.size() + 1 > *size) return fail(error_insufficient_buffer);
  std::copy(path.begin(), path.end(), buffer);
  buffer[path.size()] = 0;
  *size = static_cast<DWORD>(path.size());
  return true;
}

HANDLE get_current_process() {
  detail::enter_call("get_current_process");  // cannot fail on Windows; counted only
  return detail::kCurrentProcess;
}

bool open_process_token(HANDLE process, DWORD /*desired_access*/, HANDLE* token) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "open_process_token")) return fail(*fault);
  auto h = detail::find_handle_as<ProcessHandle>(process);
  const bool self = process == detail::kCurrentProcess;
  if (!h && !self) return fail(error_invalid_handle);
  if (token == nullptr) return fail(error_invalid_parameter);
  const DWORD pid = self ? static_cast<DWORD>(::getpid()) : h->pid;
  const bool readable = detail::with_desktop(*m, [&](DesktopState& d) {
    auto* p = detail::find_process(d, pid);
    return p && p->token_readable;
  });
  if (!readable) return fail(error_access_denied);
  *token = detail::insert_handle(std::make_shared<TokenHandle>(pid));
  return true;
}

bool get_token_information(HANDLE token, TokenInformationClass information_class, void* information,
                           DWORD length, DWORD* return_length) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "get_token_information")) return fail(*fault);
  auto t = detail::find_handle_as<TokenHandle>(token);
  if (!t) return fail(error_invalid_handle);
  if (information_class != TokenInformationClass::TokenIntegrityLevel || return_length == nullptr)
    return fail(error_invalid_parameter);
  const auto level = detail::with_desktop(*m, [&](DesktopState& d) -> std::optional<DWORD> {
    auto* p = detail::find_process(d, t->pid);
    if (!p) return std::nullopt;
    return p->integrity;
  });
  if (!level) return fail(error_access_denied);
  // The label, then the SID it points at (S-1-16-<level>, or this process's scripted bytes),
  // in the caller's buffer.
  std::vector<std::uint8_t> sid_bytes = {1, 1, 0, 0, 0, 0, 0, 16};
  sid_bytes.resize(8 + sizeof(DWORD));
  std::memcpy(sid_bytes.data() + 8, &*level, sizeof(DWORD));
  if (t->pid == static_cast<DWORD>(::getpid())) {
    if (auto scripted = m->tokens.with([](TokenScript& s) { return s.own_label_sid; })) sid_bytes = *scripted;
  }
  const DWORD needed = static_cast<DWORD>(sizeof(TOKEN_MANDATORY_LABEL) + sid_bytes.size());
  *return_length = needed;
  if (information == nullptr || length < needed) return fail(error_insufficient_buffer);
  auto* bytes = static_cast<std::uint8_t*>(information);
  auto* sid = bytes + sizeof(TOKEN_MANDATORY_LABEL);
  if (!sid_bytes.empty()) std::memcpy(sid, sid_bytes.data(), sid_bytes.size());
  TOKEN_MANDATORY_LABEL label{{sid, se_group_integrity}};
  std::memcpy(bytes, &label, sizeof label);
  return true;
}

std::uint8_t* get_sid_sub_authority_count(PSID sid) {
  detail::enter_call("get_sid_sub_authority_count");
  return static_cast<std::uint8_t*>(sid) + 1;
}

DWORD* get_sid_sub_authority(PSID sid, DWORD index) {
  detail::enter_call("get_sid_sub_authority");
  return reinterpret_cast<DWORD*>(static_cast<std::uint8_t*>(sid) + 8 + index * sizeof(DWORD));
}

bool process_id_to_session_id(DWORD process_id, DWORD* session_id) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "process_id_to_session_id")) return fail(*fault);
  if (session_id == nullptr) return fail(error_invalid_parameter);
  const auto session = detail::with_desktop(*m, [&](DesktopState& d) -> std::optional<DWORD> {
    auto* p = detail::find_process(d, process_id);
    if (!p) return std::nullopt;
    return p->session;
  });
  if (!session) return fail(error_invalid_parameter);
  *session_id = *session;
  return true;
}

bool terminate_process(HANDLE process, UINT exit_code) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "terminate_process")) return fail(*fault);
  if (auto child = detail::terminate_child_process(process, exit_code)) return *child;
  auto h = detail::find_handle_as<ProcessHandle>(process);
  if (!h) return fail(error_invalid_handle);
  if (!(h->access & process_terminate)) return fail(error_access_denied);
  // This process is only ever ended by itself, never through the simulation.
  if (h->pid == static_cast<DWORD>(::getpid())) return fail(error_access_denied);
  const DWORD result = detail::with_desktop(*m, [&](DesktopState& d) -> DWORD {
    auto* p = detail::find_process(d, h->pid);
    if (!p) return error_access_denied;  // already ended, as Windows answers
    p->ended = true;
    p->exit_code = exit_code;
    std::erase_if(d.windows, [&](const DesktopState::Window& w) { return w.pid == h->pid; });
    if (!detail::find_window(d, d.foreground)) d.foreground = 0;
    d.calls.push_back({"terminate_process", h->pid, exit_code});
    detail::append_desktop_log("terminate_process", {{"pid", h->pid}, {"exit_code", exit_code}});
    return error_success;
  });
  return result == error_success || fail(result);
}

DWORD get_current_thread_id() {
  detail::enter_call("get_current_thread_id");
  return static_cast<DWORD>(::syscall(SYS_gettid));
}

// ---- windows --------------------------------------------------------------------------------

bool enum_windows(WNDENUMPROC callback, LPARAM param) {
  auto m = detail::current_machine();
  if (auto fault = enter_window_call(m, "enum_windows")) return fail(*fault);
  if (callback == nullptr) return fail(error_invalid_parameter);
  const auto handles = detail::with_desktop(*m, [](DesktopState& d) {
    std::vector<std::uintptr_t> out;
    out.reserve(d.windows.size());
    for (const auto& w : d.windows) out.push_back(w.handle);
    return out;
  });
  // The callback calls back into the stand-in: no lock is held while it runs.
  for (auto h : handles)
    if (!callback(as_hwnd(h), param)) return false;
  return true;
}

namespace {
// Runs `f` on the window under the desktop's lock; error_invalid_window_handle when it is gone.
template <class R, class F>
R on_window(std::string_view call, HWND window, R failed, F&& f) {
  auto m = detail::current_machine();
  if (auto fault = enter_window_call(m, call)) {
    set_last_error(*fault);
    return failed;
  }
  return detail::with_desktop(*m, [&](DesktopState& d) -> R {
    auto* w = detail::find_window(d, handle_value(window));
    if (!w) {
      set_last_error(error_invalid_window_handle);
      return failed;
    }
    return f(d, *w);
  });
}

int copy_text(const std::u16string& text, char16_t* buffer, int max_count) {
  if (buffer == nullptr || max_count <= 0) return 0;
  const int n = std::min<int>(static_cast<int>(text.size()), max_count - 1);
  std::copy_n(text.begin(), n, buffer);
  buffer[n] = 0;
  return n;
}

// This process's own windows answer from the windowing layer, not the simulated desktop.
bool own(HWND window) { return detail::is_own_window_handle(handle_value(window)); }
}  // namespace

bool is_window(HWND window) {
  if (own(window)) return detail::own_window_visible(handle_value(window)).has_value();
  return on_window("is_window", window, false, [](DesktopState&, auto&) { return true; });
}

bool is_window_visible(HWND window) {
  if (own(window)) return detail::own_window_visible(handle_value(window)).value_or(false);
  return on_window("is_window_visible", window, false,
                   [](DesktopState&, DesktopState::Window& w) { return w.visible; });
}

bool is_iconic(HWND window) {
  return on_window("is_iconic", window, false,
                   [](DesktopState&, DesktopState::Window& w) { return w.minimized; });
}

int get_window_text_length(HWND window) {
  if (own(window)) return static_cast<int>(detail::own_window_text(handle_value(window)).value_or(u"").size());
  return on_window("get_window_text_length", window, 0, [](DesktopState&, DesktopState::Window& w) {
    set_last_error(error_success);
    return static_cast<int>(w.title.size());
  });
}

int get_window_text(HWND window, char16_t* buffer, int max_count) {
  if (buffer && max_count > 0) buffer[0] = 0;
  if (own(window)) {
    auto text = detail::own_window_text(handle_value(window));
    return text ? copy_text(*text, buffer, max_count) : 0;
  }
  return on_window("get_window_text", window, 0, [&](DesktopState&, DesktopState::Window& w) {
    return copy_text(w.title, buffer, max_count);
  });
}

int get_class_name(HWND window, char16_t* buffer, int max_count) {
  if (own(window)) {
    auto name = detail::own_class_name(handle_value(window));
    return name ? copy_text(*name, buffer, max_count) : 0;
  }
  return on_window("get_class_name", window, 0, [&](DesktopState&, DesktopState::Window& w) {
    return copy_text(w.class_name, buffer, max_count);
  });
}

DWORD get_window_thread_process_id(HWND window, DWORD* process_id) {
  if (process_id) *process_id = 0;
  return on_window("get_window_thread_process_id", window, DWORD{0},
                   [&](DesktopState&, DesktopState::Window& w) {
                     if (process_id) *process_id = w.pid;
                     return w.thread;
                   });
}

bool get_window_rect(HWND window, RECT* rect) {
  if (rect == nullptr) return fail(error_invalid_parameter);
  if (own(window)) {
    auto r = detail::own_window_rect(handle_value(window));
    if (r) *rect = *r;
    return r.has_value() || fail(error_invalid_window_handle);
  }
  return on_window("get_window_rect", window, false, [&](DesktopState&, DesktopState::Window& w) {
    *rect = detail::reported_rect(w);
    return true;
  });
}

HWND get_foreground_window() {
  auto m = detail::current_machine();
  if (auto fault = enter_window_call(m, "get_foreground_window")) {
    set_last_error(*fault);
    return nullptr;
  }
  return as_hwnd(detail::with_desktop(*m, [](DesktopState& d) { return d.foreground; }));
}

namespace {
void raise_to_top(DesktopState& d, std::uintptr_t handle) {
  auto it = std::find_if(d.windows.begin(), d.windows.end(),
                         [&](const DesktopState::Window& w) { return w.handle == handle; });
  if (it != d.windows.end()) std::rotate(d.windows.begin(), it, it + 1);
}
}  // namespace

bool set_foreground_window(HWND window) {
  if (own(window)) return detail::own_set_foreground(handle_value(window));
  const auto self = std::this_thread::get_id();
  return on_window("set_foreground_window", window, false,
                   [&](DesktopState& d, DesktopState::Window& w) {
                     const auto policy = d.foreground_policy;
                     const bool allowed =
                         policy == DesktopState::ForegroundPolicy::Allow ||
                         (policy == DesktopState::ForegroundPolicy::RefuseUnlessAttached &&
                          d.attached.contains(self));
                     detail::record_desktop_call(d, "set_foreground_window", w.handle, allowed);
                     if (!allowed) return false;  // Windows sets no error for a refusal
                     d.foreground = w.handle;
                     raise_to_top(d, w.handle);
                     return true;
                   });
}

bool bring_window_to_top(HWND window) {
  if (own(window)) return detail::own_set_foreground(handle_value(window));
  return on_window("bring_window_to_top", window, false,
                   [&](DesktopState& d, DesktopState::Window& w) {
                     detail::record_desktop_call(d, "bring_window_to_top", w.handle, 0);
                     raise_to_top(d, w.handle);
                     return true;
                   });
}

bool show_window(HWND window, int command) {
  if (own(window)) return detail::own_show_window(handle_value(window), command).value_or(false);
  return on_window("show_window", window, false, [&](DesktopState& d, DesktopState::Window& w) {
    detail::record_desktop_call(d, "show_window", w.handle, command);
    const bool was_visible = w.visible;
    switch (command) {
      case sw_hide: w.visible = false; break;
      case sw_showminimized:
      case sw_minimize: w.minimized = true; w.visible = true; break;
      case sw_restore:
      case sw_shownormal: w.minimized = false; w.visible = true; break;
      default: w.visible = true; break;
    }
    return was_visible;
  });
}

bool attach_thread_input(DWORD attach, DWORD attach_to, bool attach_on) {
  auto m = detail::current_machine();
  if (auto fault = enter_window_call(m, "attach_thread_input")) return fail(*fault);
  if (attach == attach_to || attach == 0 || attach_to == 0) return fail(error_invalid_parameter);
  const auto self = std::this_thread::get_id();
  return detail::with_desktop(*m, [&](DesktopState& d) {
    detail::record_desktop_call(d, "attach_thread_input", attach_to, attach_on ? 1 : 0);
    // Only the calling thread's attachment matters to the foreground lock here.
    if (attach_on) {
      ++d.attached[self];
    } else if (auto it = d.attached.find(self); it != d.attached.end() && --it->second == 0) {
      d.attached.erase(it);
    }
    return true;
  });
}

bool post_message(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  // This process's own windows have queues; the other processes' windows are only simulated.
  if (detail::is_own_window_handle(reinterpret_cast<std::uintptr_t>(window)))
    return detail::post_to_own_window(*detail::current_machine(), reinterpret_cast<std::uintptr_t>(window), message,
                                      w_param, l_param);
  return on_window("post_message", window, false, [&](DesktopState& d, DesktopState::Window& w) {
    const std::uintptr_t handle = w.handle;
    d.calls.push_back({"post_message", handle, message});
    detail::append_desktop_log("post_message", {{"window", handle}, {"message", message},
                                                {"wparam", w_param}, {"lparam", l_param}});
    if (message == wm_close) {
      std::erase_if(d.windows, [&](const DesktopState::Window& x) { return x.handle == handle; });
      if (d.foreground == handle) d.foreground = 0;
    }
    return true;
  });
}

int get_system_metrics(int index) {
  auto m = detail::current_machine();
  if (auto fault = detail::enter_call(*m, "get_system_metrics")) {
    set_last_error(*fault);
    return 0;
  }
  const RECT s = detail::with_desktop(*m, [&](DesktopState& d) {
    // The primary screen stays as `screen` says; the virtual one spans the monitors.
    return index == sm_cxscreen || index == sm_cyscreen ? d.screen : detail::reported_virtual_screen(d);
  });
  switch (index) {
    case sm_xvirtualscreen: return s.left;
    case sm_yvirtualscreen: return s.top;
    case sm_cxscreen:
    case sm_cxvirtualscreen: return s.right - s.left;
    case sm_cyscreen:
    case sm_cyvirtualscreen: return s.bottom - s.top;
    default: return 0;
  }
}

}  // namespace mw::win
