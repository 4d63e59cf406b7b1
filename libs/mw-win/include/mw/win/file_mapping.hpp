// A file that the caller opened and checked itself (a C runtime descriptor, as mw-base's file
// helpers give on both sides), sized and mapped for sharing with another process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <utility>

#include "mw/win/error.hpp"

namespace mw::win {

// GetFileSizeEx on the descriptor's file.
std::expected<std::uint64_t, DWORD> get_file_size_ex(int descriptor);

// Sets the file's end at `size` bytes (SetFileInformationByHandle with the end-of-file
// information; ftruncate here): a longer file is cut, a shorter one grows with zero bytes.
std::expected<void, DWORD> set_file_size(int descriptor, std::uint64_t size);

// The first `size` bytes of the file, mapped read-write and shared with every process that maps
// it (CreateFileMappingW with PAGE_READWRITE, MapViewOfFile with FILE_MAP_WRITE; mmap with
// MAP_SHARED here). The file must be at least that long. Move-only; destruction unmaps (the
// descriptor stays the caller's).
class SharedFileMapping {
 public:
  SharedFileMapping() = default;
  SharedFileMapping(SharedFileMapping&& o) noexcept
      : mapping_(std::exchange(o.mapping_, nullptr)), view_(std::exchange(o.view_, nullptr)),
        size_(std::exchange(o.size_, 0)) {}
  SharedFileMapping& operator=(SharedFileMapping&& o) noexcept {
    if (this != &o) {
      close();
      mapping_ = std::exchange(o.mapping_, nullptr);
      view_ = std::exchange(o.view_, nullptr);
      size_ = std::exchange(o.size_, 0);
    }
    return *this;
  }
  SharedFileMapping(const SharedFileMapping&) = delete;
  SharedFileMapping& operator=(const SharedFileMapping&) = delete;
  ~SharedFileMapping() { close(); }

  std::uint8_t* data() const { return view_; }
  std::size_t size() const { return size_; }
  void close();

 private:
  friend std::expected<SharedFileMapping, DWORD> map_view_of_file(int descriptor, std::uint64_t size);
  void* mapping_ = nullptr;  // the mapping object where the system has one
  std::uint8_t* view_ = nullptr;
  std::size_t size_ = 0;
};

std::expected<SharedFileMapping, DWORD> map_view_of_file(int descriptor, std::uint64_t size);

}  // namespace mw::win
