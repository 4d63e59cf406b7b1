// File access that the camera ring needs on both sides of the layer: a read-write view of a
// file this program publishes to other processes, a read-only view of a file another process
// writes, and appending a line to a log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mw/win/error.hpp"

namespace mw::win {

template <class Byte>
class FileView;
// A read-only mapping of a whole file that another process writes.
using ReadOnlyFileView = FileView<const std::uint8_t>;
// A read-write mapping of a file that readers in other processes map too.
using PublishedFileView = FileView<std::uint8_t>;

// Creates the folder of `path` and opens or creates the file for this user to write and every
// user to read, never through a link (a linked file or folder is refused) and never one that
// another user owns; a file shorter than `size` grows to it (a longer one keeps its size and
// its bytes), and its first `size` bytes are mapped read-write. The failures read
// "create {folder}: {reason}", "ring file {path} belongs to another user",
// "CreateFileW failed: {reason}", "grow ring to {size} bytes failed: {reason}" or
// "MapViewOfFile returned null", a reason reading "{message} (os error {n})".
std::expected<PublishedFileView, std::string> map_file_for_publishing(const std::filesystem::path& path,
                                                                     std::uint64_t size);

// CreateFileW (read, sharing read, write and delete, never through a final link), then a
// regular, non-empty disk file is mapped whole (CreateFileMappingW read-only, MapViewOfFile) when
// its owner is the system (root here; LocalSystem or the Administrators group on Windows), the
// account this process runs as, or the user signed in at the console. Nothing when any step
// fails: a file that another ordinary user planted is refused. A process of the stand-in runs
// as a service account (which owns no file of ours) when MW_WIN_SERVICE_ACCOUNT names one.
std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path);

// A file's mapping: move-only; destruction unmaps and closes.
template <class Byte>
class FileView {
 public:
  FileView() = default;
  FileView(FileView&& o) noexcept
      : file_(std::exchange(o.file_, -1)),
        mapping_(std::exchange(o.mapping_, -1)),
        view_(std::exchange(o.view_, nullptr)),
        size_(std::exchange(o.size_, 0)) {}
  FileView& operator=(FileView&& o) noexcept {
    if (this != &o) {
      close();
      file_ = std::exchange(o.file_, -1);
      mapping_ = std::exchange(o.mapping_, -1);
      view_ = std::exchange(o.view_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  FileView(const FileView&) = delete;
  FileView& operator=(const FileView&) = delete;
  ~FileView() { close(); }

  Byte* data() const { return view_; }
  std::size_t size() const { return size_; }
  std::span<Byte> bytes() const { return {view_, size_}; }
  void close();

 private:
  friend std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path&);
  friend std::expected<PublishedFileView, std::string> map_file_for_publishing(const std::filesystem::path&,
                                                                              std::uint64_t);
  std::intptr_t file_ = -1;     // the open file (descriptor or handle)
  std::intptr_t mapping_ = -1;  // the mapping object where the platform has one
  Byte* view_ = nullptr;
  std::size_t size_ = 0;
};

// Appends `bytes` to `path` in one write (creating it, readable by others) and closes it again:
// CreateFileW with append access and OPEN_ALWAYS, WriteFile, CloseHandle. False on failure.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mw::win
