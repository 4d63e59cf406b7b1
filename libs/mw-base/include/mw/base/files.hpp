// File helpers for every writer of the system: whole-file reads, atomic replacement (so a
// reader or a crash never sees half a file) and exclusive creation. Secrets are created
// owner-only from the first byte: the mode is given to open(), never applied afterwards. On
// Windows a mode without group or other bits is a protected access list for this user alone,
// given to CreateFileW or CreateDirectoryW; descriptors are the C runtime's.
#pragma once

#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <sys/types.h>

namespace mw {

// An owned file descriptor, closed on destruction.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) reset(o.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }
  int release() {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }
  void reset(int fd = -1);

 private:
  int fd_ = -1;
};

// Writes every byte of `bytes` to the descriptor, resuming after a signal and after a short
// write (a pipe or socket takes what fits). A write that makes no progress is an error
// (std::errc::io_error), so a full device never spins.
std::expected<void, std::error_code> write_all(int fd, std::span<const std::uint8_t> bytes);
std::expected<void, std::error_code> write_all(int fd, std::string_view text);

struct WriteOptions {
  // Create the file 0600 (a secret); otherwise 0666 less the umask.
  bool owner_only = false;
};

// Replaces `path` with `bytes`: a temporary file in the same folder, created O_EXCL with its
// final mode, written, flushed to disk, renamed over `path`, then the folder is flushed.
// The folder must exist. On failure `path` is unchanged and no temporary file is left.
std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       WriteOptions options = {});
inline std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                              std::string_view text,
                                                              WriteOptions options = {}) {
  return write_file_atomic(
      path, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()), options);
}

// The whole file, binary-safe. A missing file is std::errc::no_such_file_or_directory.
std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path);

// fopen with the path's own characters (UTF-16 names on Windows, whose narrow fopen would take
// them through the ANSI code page); null with errno set on failure.
std::FILE* open_file(const std::filesystem::path& path, const char* mode);

// Creates a new file for writing with `mode`, failing with std::errc::file_exists when
// anything (a symbolic link included) already has that name.
std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& path,
                                                          mode_t mode = 0600);

// Creates `path` and every missing parent with `mode` (less the umask). An existing folder is
// success; an existing non-folder is std::errc::not_a_directory.
std::expected<void, std::error_code> create_directories(const std::filesystem::path& path,
                                                        mode_t mode = 0777);

// A file shared with other processes or users (the rings), opened for reading and writing.
// (On Windows modes mean nothing: the folder and file keep their inherited access lists, which
// the caller narrows, and an existing file must be a plain disk file of this user or the system.)
// The folder is created when missing (`folder_mode`, less the umask), opened without following
// a link and must belong to us or to root; the file is created with `file_mode` or must be an
// existing regular file of ours, never a link, and ends up with exactly `file_mode`.
struct SharedFile {
  UniqueFd fd;
  std::uint64_t size = 0;
};
struct SharedFileError {
  enum class Step { Folder, File, OtherOwner } step = Step::File;
  int error = 0;  // errno; a Win32 code on Windows
};
std::expected<SharedFile, SharedFileError> open_shared_file(const std::filesystem::path& path, mode_t file_mode,
                                                            mode_t folder_mode);
// The failure as the rings report it: "create {folder}: {reason}", "ring file {path} belongs to
// another user", or `file_prefix` followed by the reason, a reason reading
// "{message} (os error {n})".
std::string shared_file_error_text(const std::filesystem::path& path, const SharedFileError& error,
                                   std::string_view file_prefix);

}  // namespace mw
