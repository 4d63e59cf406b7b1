// The phone's system commands (volume and media keys, opening a web link or a Start Menu
// shortcut, showing the desktop), and two shell operations the rest of the program uses: an
// information box and opening a path in Explorer.
//
// The phone never gets to start an arbitrary program: launchApp opens only web links and
// shortcut files inside the Start Menu's program folders, openURL only web links, and both
// write a refusal line for anything else.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

#include "mw/protocol/system_messages.hpp"
#include "mw/win/desktop.hpp"

namespace mw::os {

// Carries out one command; true on success. Unsupported kinds give false without a word.
bool run_system_command(const protocol::SystemCommand& command);

// http:// or https://, in any letter case, after Unicode white space at either end.
bool is_http_url(std::string_view text);
// "." dropped, ".." taking back the last name collected (never the root), without the disk.
std::filesystem::path normalize_path_lexically(const std::filesystem::path& path);
// A shortcut file: the text after the name's last dot (unless that dot starts the name) is "lnk"
// in any ASCII letter case.
bool has_lnk_extension(const std::filesystem::path& path);
// PROGRAMDATA and APPDATA, each that is set, joined with Microsoft/Windows/Start Menu/Programs.
std::vector<std::filesystem::path> start_menu_program_folders();

// What showDesktop's window walk carries: the program's own process (its windows stay) and
// whether any window was minimised.
struct ShowDesktopState {
  win::DWORD own_process_id = 0;
  bool minimised_any = false;
};
// The walk's callback: minimises a visible, not yet minimised window of another process; always
// asks to continue.
bool show_desktop_proc(win::HWND window, win::LPARAM param);

// A modal box with the information icon and one OK button; returns when it is closed.
void show_info_message(std::string_view caption, std::string_view text);
// Asks Explorer to open `path` (a folder, or a file to show), the path in double quotes; the
// outcome is not examined.
void open_in_explorer(const std::filesystem::path& path);
// Asks Explorer to show `path` selected in its folder, never to open it.
void show_in_explorer(const std::filesystem::path& path);

}  // namespace mw::os
