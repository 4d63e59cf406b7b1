#include "shared_folders.hpp"

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "control_window.hpp"
#include "features/look.hpp"
#include "features/preferences.hpp"
#include "folder_text.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/win/com.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/shell_dialogs.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

constexpr int kNormal = 400;

void set_status(win::HWND window, const std::optional<std::string>& status) {
  if (!status) return;
  const std::u16string text = utf8_to_utf16_lossy(*status);
  if (win::HWND line = win::get_dlg_item(window, kSharedStatus)) (void)win::set_window_text(line, text.c_str());
}

// The folder browser owned by the window: the chosen folder's path, none when cancelled or when
// it has no file-system path that decodes.
std::optional<std::string> browse_for_folder(win::HWND window) {
  const std::u16string title = utf8_to_utf16_lossy(shared_folders_browse_title(chinese_ui()));
  win::BROWSEINFOW info{};
  info.hwndOwner = window;
  info.lpszTitle = title.c_str();
  info.ulFlags = kBrowseFolderFlags;
  win::pidlist_absolute chosen = win::sh_browse_for_folder(&info);
  if (!chosen) return std::nullopt;
  char16_t path[win::max_path + 1]{};
  const bool converted = win::sh_get_path_from_id_list(chosen, path);
  win::CoTaskMemFree(chosen);
  if (!converted) return std::nullopt;
  auto decoded = decode_path_utf16(mw::utf16_view(path));
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

std::optional<std::string> selected_line(win::HWND window) {
  win::HWND list = win::get_dlg_item(window, kSharedList);
  if (!list) return std::nullopt;
  const win::LRESULT index = win::send_message(list, win::lb_getcursel, 0, 0);
  if (index < 0) return std::nullopt;
  const win::LRESULT length = win::send_message(list, win::lb_gettextlen, static_cast<win::WPARAM>(index), 0);
  if (length < 0) return std::nullopt;
  std::u16string text(static_cast<std::size_t>(length) + 1, u'\0');
  const win::LRESULT got = win::send_message(list, win::lb_gettext, static_cast<win::WPARAM>(index),
                                             reinterpret_cast<win::LPARAM>(text.data()));
  if (got < 0) return std::nullopt;
  text.resize(static_cast<std::size_t>(got));
  return utf16_to_utf8_lossy(text);
}

}  // namespace

std::string shared_folders_title(bool chinese) { return chinese ? "共享给 AI" : "Shared with AI"; }

std::vector<ControlSpec> shared_folders_layout(bool chinese) {
  const auto t = [chinese](const char* english, const char* zh) { return std::string(chinese ? zh : english); };
  const FontSpec body{14, kNormal};
  return {
      {kSharedIntro, ControlKind::Static, at(20, 14, 580, 40),
       t("Only these folders are visible to the AI. It can read, search, create, append and delete files in them.",
         "只有这些文件夹对 AI 可见。它可以读取、搜索、创建、追加和删除其中的文件。"),
       body},
      {kSharedList, ControlKind::ListBox, at(20, 48, 560, 240), "", body},
      {kSharedAdd, ControlKind::PushButton, at(20, 300, 160, 30), t("Add folder…", "添加文件夹…"), std::nullopt},
      {kSharedRemove, ControlKind::PushButton, at(190, 300, 100, 30), t("Remove", "移除"), std::nullopt},
      {kSharedClose, ControlKind::PushButton, at(500, 300, 80, 30), t("Close", "关闭"), std::nullopt},
      {kSharedStatus, ControlKind::Static, at(20, 342, 580, 40), "", body},
  };
}

std::vector<std::string> shared_folders_lines() { return load_devices().shared_roots; }

std::optional<std::string> add_chosen_shared_folder(const std::optional<std::string>& chosen, bool chinese) {
  if (!chosen) return std::nullopt;
  std::error_code ec;
  const fs::path canonical = fs::canonical(fs::path(*chosen), ec);
  if (ec || !fs::is_directory(canonical, ec))
    return std::string(chinese ? "请选择一个文件夹。" : "Choose a folder.");
  if (add_shared_root(folder_display_text(canonical.string()))) return std::string(chinese ? "已添加" : "Added");
  return std::string(chinese ? "此文件夹已共享，或无法保存。" : "That folder is already shared, or could not be saved.");
}

std::optional<std::string> remove_shared_folder(const std::optional<std::string>& selected, bool chinese) {
  if (!selected) return std::nullopt;
  std::lock_guard guard(devices_write_lock());
  Devices d = load_devices();
  const auto before = d.shared_roots.size();
  std::erase_if(d.shared_roots, [&](const std::string& entry) { return equal_ignoring_ascii_case(entry, *selected); });
  if (d.shared_roots.size() == before || !save_devices(d)) return std::nullopt;
  shared_roots_changed.store(true);
  return std::string(chinese ? "已移除" : "Removed");
}

std::string shared_folders_browse_title(bool chinese) {
  return chinese ? "选择要共享给 AI 的文件夹" : "Choose a folder to share with the AI";
}

void fill_shared_folders_list(win::HWND window) {
  win::HWND list = win::get_dlg_item(window, kSharedList);
  if (!list) return;
  (void)win::send_message(list, win::lb_resetcontent, 0, 0);
  for (const auto& line : shared_folders_lines()) {
    const std::u16string text = utf8_to_utf16_lossy(line);
    (void)win::send_message(list, win::lb_addstring, 0, reinterpret_cast<win::LPARAM>(text.c_str()));
  }
}

win::LRESULT shared_folders_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create:
      apply_window_theme(window);
      (void)create_controls(window, shared_folders_layout(chinese_ui()));
      return 0;
    case win::wm_close:
      (void)win::destroy_window(window);
      return 0;
    case win::wm_destroy:
      return 0;
    case win::wm_command:
      switch (win::loword(w_param)) {
        case kSharedAdd:
          set_status(window, add_chosen_shared_folder(browse_for_folder(window), chinese_ui()));
          fill_shared_folders_list(window);
          break;
        case kSharedRemove:
          set_status(window, remove_shared_folder(selected_line(window), chinese_ui()));
          fill_shared_folders_list(window);
          break;
        case kSharedClose:
          (void)win::destroy_window(window);
          break;
        default:
          break;
      }
      return 0;
    default:
      return win::def_window_proc(window, message, w_param, l_param);
  }
}

void show_shared_folders(win::HWND owner) {
  win::HWND window = open_program_window(kSharedFoldersClass, shared_folders_wnd_proc, nullptr,
                                         shared_folders_title(chinese_ui()), kSharedFoldersWidth, kSharedFoldersHeight);
  if (!window) return;
  fill_shared_folders_list(window);
  if (owner) (void)win::enable_window(owner, false);

  win::MSG msg{};
  for (;;) {
    const int got = win::get_message(&msg, nullptr, 0, 0);
    if (got == 0) {
      // The tray is closing: this window goes and its own loop must still see the quit.
      if (win::is_window(window)) (void)win::destroy_window(window);
      win::post_quit_message(static_cast<int>(msg.wParam));
      break;
    }
    if (got < 0) break;
    if (!win::is_dialog_message(window, &msg)) {
      (void)win::translate_message(&msg);
      (void)win::dispatch_message(&msg);
    }
    if (!win::is_window(window)) break;
  }
  if (win::is_window(window)) (void)win::destroy_window(window);

  if (owner) {
    (void)win::enable_window(owner, true);
    (void)win::set_foreground_window(owner);
  }
}

}  // namespace mw::app
