// Internal: the file operations the stand-in needs for its own state (hive files, lock files).
// mw-win depends on nothing of ours, so these do not come from mw-base.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace mw::win::detail {

// Creates `dir` with its parents; `dir` itself ends up 0700.
bool make_private_folder(const std::filesystem::path& dir);

// The whole file, or the errno of the failure.
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Replaces `path` atomically by a new 0600 file holding `text` (temporary, fsync, rename).
bool write_private_file_atomic(const std::filesystem::path& path, std::string_view text);

// An exclusive flock on `path` (created 0600) for the object's lifetime.
class FileLock {
 public:
  explicit FileLock(const std::filesystem::path& path);
  ~FileLock();
  FileLock(const FileLock&) = delete;
  FileLock& operator=(const FileLock&) = delete;
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace mw::win::detail
