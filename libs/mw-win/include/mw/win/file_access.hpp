// File access that the camera source library needs on both sides of the layer: a read-only
// view of a file another process writes, and appending a line to a log file.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "mw/win/error.hpp"

namespace mw::win {

// A read-only mapping of a whole file. Move-only; destruction unmaps and closes.
class ReadOnlyFileView {
 public:
  ReadOnlyFileView() = default;
  ReadOnlyFileView(ReadOnlyFileView&& o) noexcept
      : file_(std::exchange(o.file_, -1)),
        mapping_(std::exchange(o.mapping_, -1)),
        view_(std::exchange(o.view_, nullptr)),
        size_(std::exchange(o.size_, 0)) {}
  ReadOnlyFileView& operator=(ReadOnlyFileView&& o) noexcept {
    if (this != &o) {
      close();
      file_ = std::exchange(o.file_, -1);
      mapping_ = std::exchange(o.mapping_, -1);
      view_ = std::exchange(o.view_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  ReadOnlyFileView(const ReadOnlyFileView&) = delete;
  ReadOnlyFileView& operator=(const ReadOnlyFileView&) = delete;
  ~ReadOnlyFileView() { close(); }

  std::span<const std::uint8_t> bytes() const { return {view_, size_}; }

 private:
  friend std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path&);
  void close();

  std::intptr_t file_ = -1;     // the open file (descriptor or handle)
  std::intptr_t mapping_ = -1;  // the mapping object where the platform has one
  const std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
};

// CreateFileW (read, sharing read, write and delete, never through a final link), then a
// regular, non-empty file owned by the current user or the system (root here; LocalSystem or
// the Administrators group on Windows) is mapped whole: CreateFileMappingW (read-only) and
// MapViewOfFile. Nothing when any step fails: a file that another user planted is refused.
std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path);

// Appends `bytes` to `path` in one write (creating it, readable by others) and closes it again:
// CreateFileW with append access and OPEN_ALWAYS, WriteFile, CloseHandle. False on failure.
bool append_to_file(const std::filesystem::path& path, std::string_view bytes);

}  // namespace mw::win
