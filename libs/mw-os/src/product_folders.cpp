#include "mw/os/product_folders.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "mw/os/logon_task.hpp"
#include "mw/win/environment.hpp"

namespace mw::os {
namespace {

// The removal of a product folder whose variable names no folder: reported, never guessed.
bool unset_logged(std::string_view variable) {
  fmt::print(stderr, "  could not remove {}/{}: {} names no folder\n", variable, win::kProductFolderName, variable);
  return false;
}

bool removed_or_logged(const std::filesystem::path& path, bool whole_folder) {
  // A relative path would remove whatever the current folder happens to hold under that name.
  if (path.is_relative()) {
    fmt::print(stderr, "  could not remove {}: {}\n", path.string(), "the path is relative");
    return false;
  }
  std::error_code ec;
  if (whole_folder) std::filesystem::remove_all(path, ec);
  else std::filesystem::remove(path, ec);
  if (!ec || ec == std::errc::no_such_file_or_directory) return true;
  fmt::print(stderr, "  could not remove {}: {}\n", path.string(), ec.message());
  return false;
}

}  // namespace

std::optional<std::filesystem::path> app_data_folder() { return win::product_folder("APPDATA"); }

std::optional<std::filesystem::path> local_app_data_folder() { return win::product_folder("LOCALAPPDATA"); }

std::optional<std::filesystem::path> vcam_ring_path() {
  auto folder = win::product_folder("ProgramData");
  if (!folder) return std::nullopt;
  return *folder / "vcam-ring.bin";
}

bool remove_folder_logged(const std::filesystem::path& folder) {
  return removed_or_logged(folder, true);
}

bool remove_file_logged(const std::filesystem::path& file) { return removed_or_logged(file, false); }

UserDataRemoval remove_user_data() {
  (void)remove_logon_task();  // without administrator rights this fails; the flag below tells
  remove_legacy_run_value();
  UserDataRemoval r;
  r.logon_off = !autostart_enabled();
  const auto appdata = app_data_folder();
  r.appdata_gone = appdata ? remove_folder_logged(*appdata) : unset_logged("APPDATA");
  const auto local_appdata = local_app_data_folder();
  r.local_appdata_gone = local_appdata ? remove_folder_logged(*local_appdata) : unset_logged("LOCALAPPDATA");
  return r;
}

bool remove_machine_data() {
  const auto ring = vcam_ring_path();
  if (!ring) return unset_logged("ProgramData");
  const bool file_gone = remove_file_logged(*ring);
  return remove_folder_logged(ring->parent_path()) && file_gone;
}

}  // namespace mw::os
