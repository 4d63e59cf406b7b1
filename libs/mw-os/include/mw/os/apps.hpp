// Running and installed applications for the phone's app lists, their icons, and switching to
// or closing an application.
//
// Icons are PNGs made from the shell's icon for a path and kept in one process-wide cache for
// the life of the process, keyed by the path alone: the first size asked for a path is the one
// every later caller gets, and a path whose icon failed is not tried again.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/protocol/apps_messages.hpp"
#include "mw/win/desktop.hpp"

namespace mw::os {

inline constexpr std::uint32_t kRunningAppIconSize = 48;
inline constexpr std::uint32_t kInstalledAppIconSize = 96;
inline constexpr int kStartMenuDepth = 4;

// One entry per process with a visible titled window, ordered by its topmost such window.
std::vector<protocol::AppInfo> list_running_apps(bool with_icons);

// The shortcuts of the Start Menu program folders (PROGRAMDATA's, then APPDATA's), one per
// name ignoring ASCII case (the first found wins), sorted by lower-cased name.
std::vector<protocol::InstalledApp> list_installed_apps();

// The shell's icon for `path` as a size x size RGBA PNG, through the cache.
std::optional<mw::Bytes> file_icon_png(std::string_view path, std::uint32_t size);

// The .lnk files in `folder` and, while the budget lasts, its real subfolders (links and
// junctions are not followed): this folder's first, then each subfolder's in listing order.
std::vector<std::filesystem::path> walk_start_menu_folder(const std::filesystem::path& folder,
                                                          int depth_budget);

// Brings a window of the application to the front: the first visible window whose title is
// `title` exactly, else one whose title contains it, else its first visible window.
bool activate_app(std::string_view app_id, std::optional<std::string_view> title);
// Restores and brings forward one window (attaching input to the foreground thread once when
// the system refuses at first).
bool activate_window(win::HWND window);

// Asks the application's first visible window to close, or (forced, or without a visible
// window) ends the process with exit code 1.
bool quit_app(std::string_view app_id, bool force);

}  // namespace mw::os
