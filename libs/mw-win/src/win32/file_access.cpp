// Read-only views and log appends with the Win32 calls.
#include <aclapi.h>

#include "mw/win/file_access.hpp"

namespace mw::win {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// The current user, LocalSystem or the Administrators group: the owners a machine-wide file
// of ours may have.
bool owner_is_user_or_system(HANDLE file) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(file, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS) {
    return false;
  }
  bool ok = ::IsWellKnownSid(owner, WinLocalSystemSid) ||
            ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  HANDLE token = nullptr;
  if (!ok && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
      ok = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    }
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return ok;
}

}  // namespace

void ReadOnlyFileView::close() {
  if (view_) ::UnmapViewOfFile(view_);
  if (mapping_ != -1) ::CloseHandle(as_handle(mapping_));
  if (file_ != -1) ::CloseHandle(as_handle(file_));
  view_ = nullptr;
  size_ = 0;
  file_ = -1;
  mapping_ = -1;
}

std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  ReadOnlyFileView result;
  result.file_ = as_value(file);
  // Opened without following a link: a link itself is refused, as is anything but a file.
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(file) != FILE_TYPE_DISK || !::GetFileSizeEx(file, &size) ||
      size.QuadPart <= 0 || !owner_is_user_or_system(file)) {
    return std::nullopt;
  }
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  if (!mapping) return std::nullopt;
  result.mapping_ = as_value(mapping);
  const void* view = ::MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
  if (!view) return std::nullopt;
  result.view_ = static_cast<const std::uint8_t*>(view);
  result.size_ = static_cast<std::size_t>(size.QuadPart);
  return result;
}

bool append_to_file(const std::filesystem::path& path, std::string_view bytes) {
  HANDLE file = ::CreateFileW(path.c_str(), FILE_APPEND_DATA,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  const bool ok = ::WriteFile(file, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                  written == bytes.size();
  ::CloseHandle(file);
  return ok;
}

}  // namespace mw::win
