#include "mw/win/file_operation.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/base/files.hpp"
#include "mw/win/environment.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> trash_folder() {
  if (auto data = get_environment_variable("XDG_DATA_HOME"); data && !data->empty() && data->front() == '/')
    return fs::path(*data) / "Trash";
  if (auto home = get_environment_variable("HOME"); home && !home->empty())
    return fs::path(*home) / ".local" / "share" / "Trash";
  return std::nullopt;
}

// The trash record's Path: the absolute path with every byte outside the unreserved set and
// "/" percent-encoded, as the trash specification's URL escaping asks.
std::string escape_trash_path(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : path) {
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                       c == '-' || c == '_' || c == '.' || c == '~' || c == '/';
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

std::string deletion_date() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
  return text;
}

DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT: return error_file_not_found;
    case ENOTDIR: return error_path_not_found;
    case EXDEV: return error_not_same_device;
    case EACCES:
    case EPERM: return error_access_denied;
    default: return error_write_fault;
  }
}

// Moves one file into the trash: reserves a free name by creating its record exclusively, then
// renames the file beside it. A rename that fails takes the record back.
DWORD move_to_trash(const std::string& path) {
  struct stat st{};
  if (::lstat(path.c_str(), &st) != 0) return error_from_errno(errno);
  const auto trash = trash_folder();
  if (!trash) return error_path_not_found;
  std::error_code ec;
  fs::create_directories(*trash / "files", ec);
  fs::create_directories(*trash / "info", ec);
  ::chmod(trash->c_str(), 0700);

  std::string base = fs::path(path).filename().string();
  if (base.empty() || base == "." || base == "..") return error_invalid_parameter;
  for (int n = 1; n < 10000; ++n) {
    const std::string name = n == 1 ? base : base + "." + std::to_string(n);
    const fs::path info = *trash / "info" / (name + ".trashinfo");
    const fs::path target = *trash / "files" / name;
    if (::access(target.c_str(), F_OK) == 0 || errno != ENOENT) continue;
    const int fd = ::open(info.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return error_from_errno(errno);
    }
    const std::string record = "[Trash Info]\nPath=" + escape_trash_path(path) +
                               "\nDeletionDate=" + deletion_date() + "\n";
    const bool written = mw::write_all(fd, record).has_value();
    ::close(fd);
    if (!written) {
      ::unlink(info.c_str());
      return error_write_fault;
    }
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) != 0) {
      const int e = errno;
      ::unlink(info.c_str());
      if (e == EEXIST) continue;
      return error_from_errno(e);
    }
    return error_success;
  }
  return error_file_exists;
}

}  // namespace

int sh_file_operation(ShFileOpStruct& operation) {
  const auto code = detail::enter_call("sh_file_operation");
  std::vector<std::string> paths;
  for (std::size_t at = 0; at < operation.p_from.size();) {
    const std::size_t end = operation.p_from.find(u'\0', at);
    const std::size_t stop = end == std::u16string::npos ? operation.p_from.size() : end;
    if (stop == at) break;
    paths.push_back(detail::utf16_to_utf8_lossy(std::u16string_view(operation.p_from).substr(at, stop - at)));
    at = stop + 1;
  }
  DWORD result = error_success;
  if (code) {
    result = *code;
  } else if (operation.w_func != fo_delete || (operation.f_flags & fof_allowundo) == 0 || paths.empty()) {
    result = error_invalid_parameter;
  } else {
    for (const auto& path : paths) {
      result = move_to_trash(path);
      if (result != error_success) break;
    }
  }
  nlohmann::json listed = nlohmann::json::array();
  for (const auto& p : paths) listed.push_back(p);
  detail::append_desktop_log("sh_file_operation", {{"func", operation.w_func},
                                                   {"flags", operation.f_flags},
                                                   {"from", listed},
                                                   {"result", result}});
  operation.f_any_operations_aborted = false;
  return static_cast<int>(result);
}

}  // namespace mw::win
