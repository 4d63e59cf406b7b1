#include "mw/os/system_commands.hpp"

#include <cctype>
#include <cstdio>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/input.hpp"
#include "mw/win/message_box.hpp"
#include "mw/win/process.hpp"
#include "mw/win/shell.hpp"

namespace mw::os {
namespace {

using protocol::SystemCommandKind;

// One key pressed and released in a single call; taken when both inputs went in.
bool tap_key(win::WORD vk) {
  win::INPUT inputs[2];
  for (int i = 0; i < 2; ++i) {
    inputs[i].type = win::input_keyboard;
    inputs[i].ki = win::KEYBDINPUT{vk, 0, i == 0 ? 0u : win::keyeventf_keyup, 0, 0};
  }
  return win::send_input(2, inputs, static_cast<int>(sizeof(win::INPUT))) == 2;
}

bool open_target(std::string_view target) {
  return win::shell_execute(nullptr, u"open", mw::utf8_to_utf16_lossy(target), u"", u"",
                            win::sw_shownormal) > 32;
}

// Root names ("C:", a share) compare their units without regard to ASCII case, in whatever
// character type the platform's paths use.
bool same_root_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  const auto lower = [](auto unit) { return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit; };
  const auto& x = a.native();
  const auto& y = b.native();
  if (x.size() != y.size()) return false;
  for (std::size_t i = 0; i < x.size(); ++i) {
    if (lower(x[i]) != lower(y[i])) return false;
  }
  return true;
}

// Component by component: names exactly, a drive (the root name) without regard to case.
bool starts_with_folder(const std::filesystem::path& path, const std::filesystem::path& folder) {
  auto p = path.begin();
  for (auto f = folder.begin(); f != folder.end(); ++f, ++p) {
    if (p == path.end()) return false;
    const bool is_drive = f == folder.begin() && folder.has_root_name();
    if (is_drive ? !same_root_name(*f, *p) : f->native() != p->native()) {
      return false;
    }
  }
  return true;
}

bool is_start_menu_shortcut(std::string_view argument) {
  const auto normalized = normalize_path_lexically(argument);
  if (!has_lnk_extension(normalized)) return false;
  for (const auto& root : start_menu_program_folders()) {
    if (starts_with_folder(normalized, normalize_path_lexically(root))) return true;
  }
  return false;
}

bool launch_app(const std::optional<std::string>& argument) {
  if (!argument) return false;
  if (is_http_url(*argument)) return open_target(*argument);
  // The shell gets exactly the normalised path that passed the check, never the text as it
  // came: what the shell would make of "..", links or odd separators is not ours to guess.
  if (is_start_menu_shortcut(*argument)) return open_target(normalize_path_lexically(*argument).string());
  fmt::print(stderr, "[system] refused launchApp of {} \u2014 not a Start-Menu shortcut or an http(s) URL\n",
             mw::quote_for_log(*argument));
  return false;
}

bool show_desktop() {
  ShowDesktopState state{win::get_current_process_id(), false};
  (void)win::enum_windows(show_desktop_proc, reinterpret_cast<win::LPARAM>(&state));  // failure ignored
  return state.minimised_any;
}

bool open_url(const std::optional<std::string>& argument) {
  if (!argument) return false;
  if (is_http_url(*argument)) return open_target(*argument);
  fmt::print(stderr, "[system] refused openURL of a non-http(s) target: {}\n", mw::quote_for_log(*argument));
  return false;
}

}  // namespace

bool has_lnk_extension(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return mw::equal_ignoring_ascii_case(std::string_view(name).substr(dot + 1), "lnk");
}

bool show_desktop_proc(win::HWND window, win::LPARAM param) {
  auto& state = *reinterpret_cast<ShowDesktopState*>(param);
  win::DWORD pid = 0;
  (void)win::get_window_thread_process_id(window, &pid);
  if (win::is_window_visible(window) && !win::is_iconic(window) && pid != 0 && pid != state.own_process_id) {
    (void)win::show_window(window, win::sw_minimize);
    state.minimised_any = true;
  }
  return true;  // continue
}

bool is_http_url(std::string_view text) {
  const std::string lowered = mw::ascii_lower(mw::trim_white_space(text));
  return lowered.starts_with("http://") || lowered.starts_with("https://");
}

std::filesystem::path normalize_path_lexically(const std::filesystem::path& path) {
  // The drive (or other prefix) and the root separator stay; ".." never climbs above them.
  std::filesystem::path out = path.root_path();
  std::size_t names = 0;
  for (const auto& part : path.relative_path()) {
    if (part.empty() || part == ".") continue;  // empty: the end of a trailing separator
    if (part == "..") {
      if (names > 0) {
        out = out.parent_path();
        --names;
      }
      continue;
    }
    out /= part;
    ++names;
  }
  return out;
}

std::vector<std::filesystem::path> start_menu_program_folders() {
  std::vector<std::filesystem::path> roots;
  for (const char* variable : {"PROGRAMDATA", "APPDATA"}) {
    if (auto value = win::get_environment_variable(variable)) {
      roots.push_back(std::filesystem::path(*value) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
    }
  }
  return roots;
}

bool run_system_command(const protocol::SystemCommand& command) {
  switch (command.command) {
    case SystemCommandKind::VolumeUp: return tap_key(0xAF);
    case SystemCommandKind::VolumeDown: return tap_key(0xAE);
    case SystemCommandKind::VolumeMute: return tap_key(0xAD);
    case SystemCommandKind::MediaPlayPause: return tap_key(0xB3);
    case SystemCommandKind::MediaNext: return tap_key(0xB0);
    case SystemCommandKind::MediaPrevious: return tap_key(0xB1);
    case SystemCommandKind::LaunchApp: return launch_app(command.argument);
    case SystemCommandKind::OpenUrl: return open_url(command.argument);
    case SystemCommandKind::ShowDesktop: return show_desktop();
    case SystemCommandKind::BrightnessUp:
    case SystemCommandKind::BrightnessDown:
    case SystemCommandKind::LookUp:
    case SystemCommandKind::NotificationCenter: return false;
  }
  return false;
}

void show_info_message(std::string_view caption, std::string_view text) {
  (void)win::message_box(nullptr, mw::utf8_to_utf16_lossy(text), mw::utf8_to_utf16_lossy(caption),
                         win::mb_iconinformation);
}

void open_in_explorer(const std::filesystem::path& path) {
  // In quotes: Explorer splits its parameters at commas, and a profile folder may hold one.
  (void)win::shell_execute(nullptr, u"open", u"explorer.exe", u"\"" + mw::utf8_to_utf16_lossy(path.string()) + u"\"",
                           u"", win::sw_shownormal);
}

void show_in_explorer(const std::filesystem::path& path) {
  // Opening a received file could run it; selecting it leaves that to the user.
  (void)win::shell_execute(nullptr, u"open", u"explorer.exe",
                           u"/select,\"" + mw::utf8_to_utf16_lossy(path.string()) + u"\"", u"", win::sw_shownormal);
}

}  // namespace mw::os
