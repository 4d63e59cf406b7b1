#include <windows.h>
#include <io.h>

#include "mw/win/file_mapping.hpp"

namespace mw::win {
namespace {

HANDLE handle_of(int descriptor) { return reinterpret_cast<HANDLE>(::_get_osfhandle(descriptor)); }

}  // namespace

std::expected<std::uint64_t, DWORD> get_file_size_ex(int descriptor) {
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(handle_of(descriptor), &size)) return std::unexpected(::GetLastError());
  return static_cast<std::uint64_t>(size.QuadPart);
}

std::expected<void, DWORD> set_file_size(int descriptor, std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_of(descriptor), FileEndOfFileInfo, &end, sizeof end))
    return std::unexpected(::GetLastError());
  return {};
}

void SharedFileMapping::close() {
  if (view_ != nullptr) ::UnmapViewOfFile(view_);
  if (mapping_ != nullptr) ::CloseHandle(mapping_);
  mapping_ = nullptr;
  view_ = nullptr;
  size_ = 0;
}

std::expected<SharedFileMapping, DWORD> map_view_of_file(int descriptor, std::uint64_t size) {
  SharedFileMapping result;
  result.mapping_ = ::CreateFileMappingW(handle_of(descriptor), nullptr, PAGE_READWRITE,
                                         static_cast<DWORD>(size >> 32), static_cast<DWORD>(size), nullptr);
  if (result.mapping_ == nullptr) return std::unexpected(::GetLastError());
  void* view = ::MapViewOfFile(result.mapping_, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (view == nullptr) return std::unexpected(::GetLastError());  // result closes the mapping
  result.view_ = static_cast<std::uint8_t*>(view);
  result.size_ = static_cast<std::size_t>(size);
  return result;
}

}  // namespace mw::win
