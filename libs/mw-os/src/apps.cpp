#include "mw/os/apps.hpp"

#include <png.h>

#include <algorithm>
#include <map>
#include <mutex>
#include <set>

#include "mw/base/text.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/process.hpp"
#include "window_queries.hpp"

namespace mw::os {
namespace {

using detail::foreground_pid;
using detail::owner_of;
using detail::window_title;

namespace fs = std::filesystem;

// ---- running apps ----

using TitledPairs = std::vector<std::pair<std::uint32_t, std::string>>;

bool collect_app_window_proc(win::HWND window, win::LPARAM param) {
  auto& pairs = *reinterpret_cast<TitledPairs*>(param);
  if (!win::is_window_visible(window)) return true;
  const std::uint32_t pid = owner_of(window);
  if (pid == 0) return true;
  auto title = window_title(window);
  if (!title || mw::trim_white_space(*title).empty()) return true;
  pairs.emplace_back(pid, std::move(*title));
  return true;
}

// ---- icons ----

struct IconCache {
  std::mutex mutex;
  bool poisoned = false;  // an earlier call failed while holding the lock
  std::map<std::string, std::optional<mw::Bytes>, std::less<>> icons;
};

IconCache& icon_cache() {
  static auto* cache = new IconCache;  // alive until the process ends, never trimmed
  return *cache;
}

std::optional<mw::Bytes> encode_png_rgba(const std::vector<std::uint8_t>& rgba, std::uint32_t size) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = size;
  image.height = size;
  image.format = PNG_FORMAT_RGBA;
  png_alloc_size_t bytes = 0;
  if (!png_image_write_to_memory(&image, nullptr, &bytes, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  mw::Bytes out(bytes);
  if (!png_image_write_to_memory(&image, out.data(), &bytes, 0, rgba.data(), 0, nullptr)) return std::nullopt;
  out.resize(bytes);
  return out;
}

// The shell's icon drawn at size x size, RGBA as drawn; absent on any failing call.
std::optional<std::vector<std::uint8_t>> draw_shell_icon(std::string_view path, std::uint32_t size) {
  const std::u16string wide = mw::utf8_to_utf16_lossy(path);  // NUL-terminated by the string
  win::SHFILEINFOW info{};
  if (win::sh_get_file_info(wide.c_str(), win::file_attribute_normal, &info, sizeof info,
                            win::shgfi_icon) == 0 ||
      info.hIcon == nullptr)
    return std::nullopt;
  struct IconGuard {
    win::HICON icon;
    ~IconGuard() { win::destroy_icon(icon); }
  } icon_guard{info.hIcon};

  win::HDC screen = win::get_dc(nullptr);
  if (screen == nullptr) return std::nullopt;
  win::HDC memory = win::create_compatible_dc(screen);
  win::BITMAPINFO bi{};
  bi.bmiHeader.biSize = sizeof(win::BITMAPINFOHEADER);
  bi.bmiHeader.biWidth = static_cast<win::LONG>(size);
  bi.bmiHeader.biHeight = -static_cast<win::LONG>(size);
  bi.bmiHeader.biPlanes = 1;
  bi.bmiHeader.biBitCount = 32;
  bi.bmiHeader.biCompression = win::bi_rgb;
  void* bits = nullptr;
  win::HBITMAP section = memory == nullptr ? nullptr
      : win::create_dib_section(memory, &bi, win::dib_rgb_colors, &bits, win::NULL_HANDLE, 0);
  std::optional<std::vector<std::uint8_t>> rgba;
  if (section != nullptr && bits != nullptr) {
    win::HGDIOBJ previous = win::select_object(memory, section);
    win::draw_icon_ex(memory, 0, 0, info.hIcon, static_cast<int>(size), static_cast<int>(size), 0,
                      nullptr, win::di_normal);
    const auto* bgra = static_cast<const std::uint8_t*>(bits);
    rgba.emplace(std::size_t{size} * size * 4);
    for (std::size_t i = 0; i < rgba->size(); i += 4) {
      (*rgba)[i] = bgra[i + 2];
      (*rgba)[i + 1] = bgra[i + 1];
      (*rgba)[i + 2] = bgra[i];
      (*rgba)[i + 3] = bgra[i + 3];
    }
    win::select_object(memory, previous);
  }
  if (section != nullptr) win::delete_object(section);
  if (memory != nullptr) win::delete_dc(memory);
  win::release_dc(nullptr, screen);
  return rgba;
}

// ---- activate and quit ----

enum class Match { Exact, Contains, Any };
struct FindRequest {
  std::uint32_t pid = 0;
  std::string_view title;
  Match mode = Match::Any;
  win::HWND found = nullptr;
};

bool find_app_window_proc(win::HWND window, win::LPARAM param) {
  auto& req = *reinterpret_cast<FindRequest*>(param);
  if (owner_of(window) != req.pid || !win::is_window_visible(window)) return true;
  if (req.mode != Match::Any) {
    auto title = window_title(window);
    if (!title) return true;
    const bool hit = req.mode == Match::Exact ? *title == req.title
                                               : title->find(req.title) != std::string::npos;
    if (!hit) return true;
  }
  req.found = window;
  return false;
}

win::HWND find_app_window(std::uint32_t pid, std::string_view title, Match mode) {
  FindRequest req{pid, title, mode, nullptr};
  win::enum_windows(find_app_window_proc, reinterpret_cast<win::LPARAM>(&req));
  return req.found;
}

struct CloseRequest {
  std::uint32_t pid = 0;
  bool posted = false;
};

bool close_first_window_proc(win::HWND window, win::LPARAM param) {
  auto& req = *reinterpret_cast<CloseRequest*>(param);
  if (owner_of(window) != req.pid || !win::is_window_visible(window)) return true;
  win::post_message(window, win::wm_close, 0, 0);  // a failed post still ends the search
  req.posted = true;
  return false;
}

}  // namespace

std::vector<protocol::AppInfo> list_running_apps(bool with_icons) {
  TitledPairs pairs;
  win::enum_windows(collect_app_window_proc, reinterpret_cast<win::LPARAM>(&pairs));
  const std::uint32_t fg = foreground_pid();
  std::set<std::uint32_t> seen;
  std::vector<protocol::AppInfo> out;
  for (auto& [pid, title] : pairs) {
    if (!seen.insert(pid).second) continue;
    protocol::AppInfo app;
    app.id = app_id_text(pid);
    app.name = process_display_name(pid).value_or(title);
    app.pid = static_cast<std::int32_t>(pid);
    app.is_active = pid == fg;
    if (with_icons) {
      if (auto path = process_image_path(pid)) app.icon_png = file_icon_png(*path, kRunningAppIconSize);
    }
    out.push_back(std::move(app));
  }
  return out;
}

std::optional<mw::Bytes> file_icon_png(std::string_view path, std::uint32_t size) {
  IconCache& cache = icon_cache();
  // Held for the whole call: icon work is done one path at a time across all threads.
  std::lock_guard lock(cache.mutex);
  if (cache.poisoned) return std::nullopt;
  if (auto it = cache.icons.find(path); it != cache.icons.end()) return it->second;
  try {
    std::optional<mw::Bytes> png;
    if (auto rgba = draw_shell_icon(path, size)) png = encode_png_rgba(*rgba, size);
    cache.icons.insert_or_assign(std::string(path), png);
    return png;
  } catch (...) {
    cache.poisoned = true;
    return std::nullopt;
  }
}

std::vector<fs::path> walk_start_menu_folder(const fs::path& folder, int depth_budget) {
  std::vector<fs::path> shortcuts, subfolders;
  std::error_code ec;
  fs::directory_iterator it(folder, ec), end;
  if (ec) return {};
  for (; it != end; it.increment(ec)) {
    if (ec) break;
    const auto& entry = *it;
    std::error_code e2;
    // A linked folder is never followed, so a loop of links cannot trap the walk.
    if (entry.is_directory(e2) && !entry.is_symlink(e2)) subfolders.push_back(entry.path());
    else if (has_lnk_extension(entry.path())) shortcuts.push_back(entry.path());
  }
  if (depth_budget > 1) {
    for (const auto& sub : subfolders) {
      auto found = walk_start_menu_folder(sub, depth_budget - 1);
      shortcuts.insert(shortcuts.end(), found.begin(), found.end());
    }
  }
  return shortcuts;
}

std::vector<protocol::InstalledApp> list_installed_apps() {
  std::vector<fs::path> roots;
  for (const char* variable : {"PROGRAMDATA", "APPDATA"}) {
    if (auto value = win::get_environment_variable(variable))
      roots.push_back(fs::path(*value) / "Microsoft" / "Windows" / "Start Menu" / "Programs");
  }
  std::set<std::string> keys;
  std::vector<protocol::InstalledApp> out;
  for (const auto& root : roots) {
    for (const auto& shortcut : walk_start_menu_folder(root, kStartMenuDepth)) {
      const std::string stem = shortcut.stem().string();
      if (!mw::is_valid_utf8(stem)) continue;
      const std::string_view name = mw::trim_white_space(stem);
      if (name.empty() || !keys.insert(mw::ascii_lower(name)).second) continue;
      protocol::InstalledApp app;
      app.id = mw::to_valid_utf8(shortcut.string());
      app.name = std::string(name);
      app.icon_png = file_icon_png(app.id, kInstalledAppIconSize);
      out.push_back(std::move(app));
    }
  }
  std::vector<std::pair<std::string, protocol::InstalledApp>> keyed;
  for (auto& app : out) keyed.emplace_back(mw::to_lower(app.name), std::move(app));
  std::stable_sort(keyed.begin(), keyed.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  out.clear();
  for (auto& [_, app] : keyed) out.push_back(std::move(app));
  return out;
}

bool activate_window(win::HWND window) {
  if (window == nullptr) return false;
  win::show_window(window, win::sw_restore);
  if (win::set_foreground_window(window)) return true;
  const win::DWORD foreground_thread =
      win::get_window_thread_process_id(win::get_foreground_window(), nullptr);
  const win::DWORD own_thread = win::get_current_thread_id();
  if (foreground_thread == 0 || foreground_thread == own_thread) return false;
  win::attach_thread_input(own_thread, foreground_thread, true);
  const bool done = win::set_foreground_window(window);
  win::attach_thread_input(own_thread, foreground_thread, false);
  return done;
}

bool activate_app(std::string_view app_id, std::optional<std::string_view> title) {
  const auto pid = parse_app_id(app_id);
  if (!pid) return false;
  if (title && !title->empty()) {
    for (Match mode : {Match::Exact, Match::Contains}) {
      win::HWND found = find_app_window(*pid, *title, mode);
      if (found != nullptr && activate_window(found)) return true;
    }
  }
  return activate_window(find_app_window(*pid, {}, Match::Any));
}

bool quit_app(std::string_view app_id, bool force) {
  const auto pid = parse_app_id(app_id);
  if (!pid) return false;
  if (!force) {
    CloseRequest req{*pid, false};
    win::enum_windows(close_first_window_proc, reinterpret_cast<win::LPARAM>(&req));
    if (req.posted) return true;
  }
  win::HANDLE process = win::open_process(win::process_terminate, false, *pid);
  if (process == win::NULL_HANDLE) return false;
  const bool ended = win::terminate_process(process, 1);
  win::close_handle(process);
  return ended;
}

}  // namespace mw::os
