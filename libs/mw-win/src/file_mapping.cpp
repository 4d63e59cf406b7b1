#include "mw/win/file_mapping.hpp"

#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "machine.hpp"

namespace mw::win {

std::expected<std::uint64_t, DWORD> get_file_size_ex(int descriptor) {
  if (auto fault = detail::enter_call("get_file_size_ex")) return std::unexpected(*fault);
  struct stat st {};
  if (::fstat(descriptor, &st) != 0) return std::unexpected(errno == EBADF ? error_invalid_handle : win32_error_from_errno(errno));
  return static_cast<std::uint64_t>(st.st_size);
}

std::expected<void, DWORD> set_file_size(int descriptor, std::uint64_t size) {
  if (auto fault = detail::enter_call("set_file_size")) return std::unexpected(*fault);
  if (::ftruncate(descriptor, static_cast<off_t>(size)) != 0)
    return std::unexpected(errno == EBADF ? error_invalid_handle : win32_error_from_errno(errno));
  return {};
}

void SharedFileMapping::close() {
  if (view_ != nullptr) ::munmap(view_, size_);
  view_ = nullptr;
  size_ = 0;
}

std::expected<SharedFileMapping, DWORD> map_view_of_file(int descriptor, std::uint64_t size) {
  if (auto fault = detail::enter_call("map_view_of_file")) return std::unexpected(*fault);
  void* view = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, descriptor, 0);
  if (view == MAP_FAILED) return std::unexpected(win32_error_from_errno(errno));
  SharedFileMapping mapping;
  mapping.view_ = static_cast<std::uint8_t*>(view);
  mapping.size_ = static_cast<std::size_t>(size);
  return mapping;
}

}  // namespace mw::win
