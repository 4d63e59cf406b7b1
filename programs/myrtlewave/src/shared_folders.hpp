// The "Shared with AI" window: the folders of devices.json's shared_roots that the assistant's
// tools may use when no workspace is active. The tray opens it modal on its own thread; every
// change is saved at once and raises shared_roots_changed, so a live phone hears the new tool
// list.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "control_layout.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {

inline constexpr char16_t kSharedFoldersClass[] = u"MyrtlewaveSharedFolders";
inline constexpr int kSharedFoldersWidth = 620;
inline constexpr int kSharedFoldersHeight = 420;

enum SharedFoldersControl : int {
  kSharedList = 50,
  kSharedAdd = 51,
  kSharedRemove = 52,
  kSharedClose = 53,
  kSharedIntro = 54,
  kSharedStatus = 55,
};

std::string shared_folders_title(bool chinese);
// Every control at opening (the list empty; fill_shared_folders_list fills it).
std::vector<ControlSpec> shared_folders_layout(bool chinese);
// The list's lines: devices.json's shared_roots as stored, read afresh.
std::vector<std::string> shared_folders_lines();

// Add folder…, after the folder browser: the chosen path (none: cancelled or not a file-system
// folder). The new status line, or none to leave it.
std::optional<std::string> add_chosen_shared_folder(const std::optional<std::string>& chosen, bool chinese);
// Remove, with the selected line (none: nothing selected). The new status line, or none.
std::optional<std::string> remove_shared_folder(const std::optional<std::string>& selected, bool chinese);

// ---- the window (tray thread) ------------------------------------------------------------------
inline constexpr win::UINT kBrowseFolderFlags = 0x41;  // file-system folders, the new dialog style
std::string shared_folders_browse_title(bool chinese);
// Opens the window modal over `owner` (disabled meanwhile, enabled and raised after) and runs
// its loop until it is closed. A quit message that arrives meanwhile closes the window and is
// posted again, so the thread's own loop still ends.
void show_shared_folders(win::HWND owner);
win::LRESULT shared_folders_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param);
// Empties list 50 and fills it from devices.json.
void fill_shared_folders_list(win::HWND window);

}  // namespace mw::app
