// Published and read-only views and log appends with the Win32 calls.
#include <aclapi.h>
#include <sddl.h>
#include <wtsapi32.h>

#include <memory>
#include <string>
#include <system_error>

#include "mw/win/file_access.hpp"

namespace mw::win {
namespace {

HANDLE as_handle(std::intptr_t value) { return reinterpret_cast<HANDLE>(value); }
std::intptr_t as_value(HANDLE handle) { return reinterpret_cast<std::intptr_t>(handle); }

// One text of the console session (user or domain name); empty when there is none.
std::wstring console_session_text(DWORD session, WTS_INFO_CLASS what) {
  LPWSTR buffer = nullptr;
  DWORD bytes = 0;
  std::wstring text;
  if (::WTSQuerySessionInformationW(WTS_CURRENT_SERVER_HANDLE, session, what, &buffer, &bytes) && buffer)
    text = buffer;
  ::WTSFreeMemory(buffer);
  return text;
}

// Whether `owner` is the user signed in at the console: the camera source runs in the system's
// camera service under an account of its own, and reads the ring that user's program made.
bool owner_is_console_user(PSID owner) {
  const DWORD session = ::WTSGetActiveConsoleSessionId();
  if (session == 0xFFFFFFFF) return false;
  const std::wstring user = console_session_text(session, WTSUserName);
  if (user.empty()) return false;
  const std::wstring domain = console_session_text(session, WTSDomainName);
  const std::wstring account = domain.empty() ? user : domain + L"\\" + user;
  DWORD sid_size = 0, domain_size = 0;
  SID_NAME_USE use{};
  ::LookupAccountNameW(nullptr, account.c_str(), nullptr, &sid_size, nullptr, &domain_size, &use);
  if (sid_size == 0) return false;
  std::string sid(sid_size, '\0');
  std::wstring found_domain(domain_size + 1, L'\0');
  if (!::LookupAccountNameW(nullptr, account.c_str(), sid.data(), &sid_size, found_domain.data(), &domain_size, &use))
    return false;
  return ::EqualSid(owner, sid.data());
}

// The owners a machine-wide file of ours may have: LocalSystem, the Administrators group, the
// account this process runs as, and the user signed in at the console. A ring that another
// ordinary user planted has none of them.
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
  if (!ok) ok = owner_is_console_user(owner);
  ::LocalFree(descriptor);
  return ok;
}

// The ring's access list, inheriting nothing: its owner, LocalSystem and the Administrators
// have full control, the camera service's account (LOCAL SERVICE) reads. No other user may
// read or write it.
constexpr const wchar_t* kRingAccess = L"D:P(A;;FA;;;OW)(A;;FA;;;SY)(A;;FA;;;BA)(A;;FR;;;LS)";

// Gives an existing file the ring's access list (a new one is created with it).
DWORD restrict_ring_access(HANDLE file, PSECURITY_DESCRIPTOR descriptor) {
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  if (!::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) return ::GetLastError();
  return ::SetSecurityInfo(file, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                           nullptr, nullptr, dacl, nullptr);
}

// "{message} (os error {n})", the way file errors are shown on both sides.
std::string reason(DWORD error) {
  std::string message = std::system_category().message(static_cast<int>(error));
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.'))
    message.pop_back();
  return message + " (os error " + std::to_string(error) + ")";
}

// Creates `folder` and its parents; an existing folder must be a real folder, not a link.
bool create_folder(const std::filesystem::path& folder, DWORD& error) {
  const DWORD attributes = ::GetFileAttributesW(folder.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) && !(attributes & FILE_ATTRIBUTE_REPARSE_POINT)) return true;
    error = ERROR_ALREADY_EXISTS;
    return false;
  }
  if (folder.has_parent_path() && folder.parent_path() != folder && !create_folder(folder.parent_path(), error))
    return false;
  if (::CreateDirectoryW(folder.c_str(), nullptr) || ::GetLastError() == ERROR_ALREADY_EXISTS) return true;
  error = ::GetLastError();
  return false;
}

// Opened without following a link: a link itself is refused, as is anything but a file.
bool is_plain_disk_file(HANDLE file, const BY_HANDLE_FILE_INFORMATION& info) {
  return !(info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) &&
         ::GetFileType(file) == FILE_TYPE_DISK;
}

}  // namespace

template <class Byte>
void FileView<Byte>::close() {
  if (view_) ::UnmapViewOfFile(view_);
  if (mapping_ != -1) ::CloseHandle(as_handle(mapping_));
  if (file_ != -1) ::CloseHandle(as_handle(file_));
  view_ = nullptr;
  size_ = 0;
  file_ = -1;
  mapping_ = -1;
}
template class FileView<const std::uint8_t>;
template class FileView<std::uint8_t>;

// The folder inherits ProgramData's permissions; the file is created with the ring's own
// access list (kRingAccess), and an existing one of ours is given it.
std::expected<PublishedFileView, std::string> map_file_for_publishing(const std::filesystem::path& path,
                                                                     std::uint64_t size) {
  DWORD error = 0;
  if (!create_folder(path.parent_path(), error))
    return std::unexpected("create " + path.parent_path().string() + ": " + reason(error));
  PSECURITY_DESCRIPTOR access = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kRingAccess, SDDL_REVISION_1, &access, nullptr))
    return std::unexpected("security descriptor: " + reason(::GetLastError()));
  const std::unique_ptr<void, decltype(&::LocalFree)> access_owner(access, &::LocalFree);
  SECURITY_ATTRIBUTES attributes{sizeof attributes, access, FALSE};
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE | READ_CONTROL | WRITE_DAC,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &attributes, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  const DWORD opened = ::GetLastError();  // ERROR_ALREADY_EXISTS: the file was there before
  if (file == INVALID_HANDLE_VALUE) return std::unexpected("CreateFileW failed: " + reason(opened));
  PublishedFileView result;
  result.file_ = as_value(file);
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER current{};
  if (!::GetFileInformationByHandle(file, &info) || !::GetFileSizeEx(file, &current))
    return std::unexpected("CreateFileW failed: " + reason(::GetLastError()));
  if (!is_plain_disk_file(file, info))
    return std::unexpected("CreateFileW failed: " + reason(ERROR_CANT_ACCESS_FILE));
  if (!owner_is_user_or_system(file)) return std::unexpected("ring file " + path.string() + " belongs to another user");
  const DWORD restricted = opened == ERROR_ALREADY_EXISTS ? restrict_ring_access(file, access) : ERROR_SUCCESS;
  if (restricted != ERROR_SUCCESS) return std::unexpected("restrict " + path.string() + ": " + reason(restricted));
  if (static_cast<std::uint64_t>(current.QuadPart) < size) {
    LARGE_INTEGER end{};
    end.QuadPart = static_cast<LONGLONG>(size);
    if (!::SetFilePointerEx(file, end, nullptr, FILE_BEGIN) || !::SetEndOfFile(file))
      return std::unexpected("grow ring to " + std::to_string(size) + " bytes failed: " + reason(::GetLastError()));
  }
  HANDLE mapping = ::CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  if (!mapping) return std::unexpected(std::string("MapViewOfFile returned null"));
  result.mapping_ = as_value(mapping);
  void* view = ::MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 0, static_cast<SIZE_T>(size));
  if (!view) return std::unexpected(std::string("MapViewOfFile returned null"));
  result.view_ = static_cast<std::uint8_t*>(view);
  result.size_ = static_cast<std::size_t>(size);
  return result;
}

std::optional<ReadOnlyFileView> map_file_read_only(const std::filesystem::path& path) {
  HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  ReadOnlyFileView result;
  result.file_ = as_value(file);
  BY_HANDLE_FILE_INFORMATION info{};
  LARGE_INTEGER size{};
  if (!::GetFileInformationByHandle(file, &info) || !is_plain_disk_file(file, info) || !::GetFileSizeEx(file, &size) ||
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
