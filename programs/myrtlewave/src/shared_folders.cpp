#include "shared_folders.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <mutex>

#include "features/preferences.hpp"
#include "folder_text.hpp"
#include "mw/base/text.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

constexpr int kNormal = 400;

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
  struct stat st{};
  if (ec || ::stat(canonical.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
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

}  // namespace mw::app
