#include "mw/os/product_folders.hpp"

#include <cstdio>
#include <string>
#include <system_error>

#include <fmt/format.h>

#include "mw/os/logon_task.hpp"
#include "mw/win/environment.hpp"

namespace mw::os {
namespace {

// The variable's value (an empty one included) joined with the product's folder name; the
// Default profile's folder when it is unset.
std::filesystem::path product_folder_in(std::string_view variable, std::string_view fallback) {
  const auto value = win::get_environment_variable(variable);
  return std::filesystem::path(value ? *value : std::string(fallback)) / win::kProductFolderName;
}

bool removed_or_logged(const std::filesystem::path& path, bool whole_folder) {
  // An empty variable, or a Windows-style fallback on this platform, gives a relative path:
  // removing it would remove whatever the current folder happens to hold under that name.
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

std::filesystem::path app_data_folder() {
  return product_folder_in("APPDATA", "C:\\Users\\Default\\AppData\\Roaming");
}

std::filesystem::path local_app_data_folder() {
  return product_folder_in("LOCALAPPDATA", "C:\\Users\\Default\\AppData\\Local");
}

std::filesystem::path vcam_ring_path() {
  return product_folder_in("ProgramData", "C:\\ProgramData") / "vcam-ring.bin";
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
  r.appdata_gone = remove_folder_logged(app_data_folder());
  r.local_appdata_gone = remove_folder_logged(local_app_data_folder());
  return r;
}

bool remove_machine_data() {
  const std::filesystem::path ring = vcam_ring_path();
  const bool file_gone = remove_file_logged(ring);
  const std::filesystem::path folder = ring.parent_path();
  const bool folder_gone = folder.empty() || remove_folder_logged(folder);
  return file_gone && folder_gone;
}

}  // namespace mw::os
