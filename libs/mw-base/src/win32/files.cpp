// The file helpers with the Win32 calls. Descriptors are the C runtime's, over handles made with
// CreateFileW; "owner-only" is a protected access list that grants the signed-in user alone,
// given to CreateFileW itself (never applied afterwards); a mode with any group or other bit
// leaves the folder's inherited access list in place.
#include <windows.h>
#include <aclapi.h>
#include <fcntl.h>
#include <io.h>
#include <sddl.h>

#include <atomic>
#include <cstring>
#include <memory>
#include <string>

#include "mw/base/files.hpp"
#include "mw/base/win32/owner_only.hpp"

namespace mw {
namespace {

std::error_code win_error(DWORD code) {
  switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: return std::make_error_code(std::errc::no_such_file_or_directory);
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return std::make_error_code(std::errc::file_exists);
    case ERROR_ACCESS_DENIED: return std::make_error_code(std::errc::permission_denied);
    default: return {static_cast<int>(code), std::system_category()};
  }
}
std::error_code last_error() { return win_error(::GetLastError()); }

bool owner_only(mode_t mode) { return (mode & 077) == 0; }

// The owner-only descriptor in the attributes a create call takes: the user alone, nothing
// inherited from the folder above (a folder's own grant is not passed down either).
struct OwnerOnlyDescriptor {
  win32::SecurityDescriptor descriptor = win32::owner_only_descriptor(false);
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor.get(), FALSE};
  bool ok() const { return descriptor != nullptr; }
};

// A runtime descriptor that owns `handle`; the handle is closed when that fails.
UniqueFd adopt(HANDLE handle, int flags) {
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), flags | _O_BINARY);
  if (fd < 0) ::CloseHandle(handle);
  return UniqueFd(fd);
}

HANDLE handle_of(const UniqueFd& fd) { return reinterpret_cast<HANDLE>(::_get_osfhandle(fd.get())); }

// A new file for writing, never through a link; an owner-only mode gets the protected list.
std::expected<UniqueFd, std::error_code> create_new(const std::filesystem::path& path, mode_t mode) {
  std::unique_ptr<OwnerOnlyDescriptor> security;
  if (owner_only(mode)) {
    security = std::make_unique<OwnerOnlyDescriptor>();
    if (!security->ok()) return std::unexpected(last_error());
  }
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_DELETE,
                                      security ? &security->attributes : nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  UniqueFd fd = adopt(handle, _O_WRONLY);
  if (!fd) return std::unexpected(std::make_error_code(std::errc::too_many_files_open));
  return fd;
}

std::expected<void, std::error_code> write_all(const UniqueFd& fd, const std::uint8_t* data, std::size_t size) {
  const HANDLE handle = handle_of(fd);
  while (size > 0) {
    DWORD written = 0;
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
    if (!::WriteFile(handle, data, chunk, &written, nullptr)) return std::unexpected(last_error());
    data += written;
    size -= written;
  }
  return {};
}

}  // namespace

void UniqueFd::reset(int fd) {
  if (fd_ >= 0) ::_close(fd_);
  fd_ = fd;
}

std::expected<void, std::error_code> write_file_atomic(const std::filesystem::path& path,
                                                       std::span<const std::uint8_t> bytes,
                                                       WriteOptions options) {
  if (path.filename().empty()) return std::unexpected(std::make_error_code(std::errc::invalid_argument));
  // A fresh temporary name beside `path`: CREATE_NEW never writes through a name someone else
  // planted; we just pick the next one.
  static std::atomic<unsigned> counter{0};
  const std::wstring base = L"." + path.filename().wstring() + L"." + std::to_wstring(::GetCurrentProcessId());
  std::filesystem::path tmp;
  UniqueFd fd;
  for (int attempt = 0; attempt < 100 && !fd; ++attempt) {
    tmp = path.parent_path() / (base + L"." + std::to_wstring(counter.fetch_add(1)) + L".tmp");
    auto made = create_new(tmp, options.owner_only ? 0600 : 0666);
    if (made) fd = std::move(*made);
    else if (made.error() != std::errc::file_exists) return std::unexpected(made.error());
  }
  if (!fd) return std::unexpected(std::make_error_code(std::errc::file_exists));
  auto fail = [&](std::error_code ec) -> std::expected<void, std::error_code> {
    fd.reset();
    ::DeleteFileW(tmp.c_str());
    return std::unexpected(ec);
  };
  if (auto w = write_all(fd, bytes.data(), bytes.size()); !w) return fail(w.error());
  if (!::FlushFileBuffers(handle_of(fd))) return fail(last_error());
  fd.reset();
  // The write-through move returns once the new name is on disk.
  if (!::MoveFileExW(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return fail(last_error());
  return {};
}

std::FILE* open_file(const std::filesystem::path& path, const char* mode) {
  const std::wstring wide_mode(mode, mode + std::char_traits<char>::length(mode));  // ASCII
  return ::_wfopen(path.c_str(), wide_mode.c_str());
}

std::expected<std::string, std::error_code> read_file(const std::filesystem::path& path) {
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(last_error());
  std::string out;
  char buf[16384];
  for (;;) {
    DWORD n = 0;
    if (!::ReadFile(handle, buf, sizeof buf, &n, nullptr)) {
      const std::error_code ec = last_error();
      ::CloseHandle(handle);
      return std::unexpected(ec);
    }
    if (n == 0) break;
    out.append(buf, n);
  }
  ::CloseHandle(handle);
  return out;
}

std::expected<UniqueFd, std::error_code> create_exclusive(const std::filesystem::path& path, mode_t mode) {
  return create_new(path, mode);
}

namespace {

// Every missing folder of `path`; the Win32 code of the first failure, or ERROR_DIRECTORY when a
// part is not a folder.
DWORD make_folders(const std::filesystem::path& path, mode_t mode) {
  if (path.empty()) return ERROR_SUCCESS;
  std::unique_ptr<OwnerOnlyDescriptor> security;
  if (owner_only(mode)) {
    security = std::make_unique<OwnerOnlyDescriptor>();
    if (!security->ok()) return ::GetLastError();
  }
  std::filesystem::path partial;
  for (const auto& part : path) {
    partial /= part;
    if (part == partial.root_name() || part == partial.root_directory() || part.empty()) continue;
    if (::CreateDirectoryW(partial.c_str(), security ? &security->attributes : nullptr)) continue;
    if (::GetLastError() != ERROR_ALREADY_EXISTS) return ::GetLastError();
    const DWORD attributes = ::GetFileAttributesW(partial.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return ::GetLastError();
    if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return ERROR_DIRECTORY;
  }
  return ERROR_SUCCESS;
}

// Whether `handle`'s owner is this process's user, LocalSystem or the Administrators group.
bool owned_by_us_or_system(HANDLE handle) {
  PSID owner = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetSecurityInfo(handle, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr, nullptr, nullptr,
                        &descriptor) != ERROR_SUCCESS)
    return false;
  bool ok = ::IsWellKnownSid(owner, WinLocalSystemSid) || ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid);
  HANDLE token = nullptr;
  if (!ok && ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) {
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::string buffer(size, '\0');
    if (size != 0 && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size))
      ok = ::EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
    ::CloseHandle(token);
  }
  ::LocalFree(descriptor);
  return ok;
}

}  // namespace

std::expected<void, std::error_code> create_directories(const std::filesystem::path& path, mode_t mode) {
  const DWORD error = make_folders(path, mode);
  if (error == ERROR_DIRECTORY) return std::unexpected(std::make_error_code(std::errc::not_a_directory));
  if (error != ERROR_SUCCESS) return std::unexpected(win_error(error));
  return {};
}

std::expected<SharedFile, SharedFileError> open_shared_file(const std::filesystem::path& path, mode_t /*file_mode*/,
                                                            mode_t folder_mode) {
  using Step = SharedFileError::Step;
  if (const DWORD error = make_folders(path.parent_path(), folder_mode); error != ERROR_SUCCESS)
    return std::unexpected(SharedFileError{Step::Folder, static_cast<int>(error)});
  // Never through a link, and only a plain file on a disk of ours; the caller sets the access
  // list the readers need (a mode has no meaning here).
  const HANDLE handle = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_ALWAYS,
                                      FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return std::unexpected(SharedFileError{Step::File, static_cast<int>(::GetLastError())});
  BY_HANDLE_FILE_INFORMATION info{};
  if (!::GetFileInformationByHandle(handle, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      ::GetFileType(handle) != FILE_TYPE_DISK) {
    ::CloseHandle(handle);
    return std::unexpected(SharedFileError{Step::File, ERROR_INVALID_PARAMETER});
  }
  if (!owned_by_us_or_system(handle)) {
    ::CloseHandle(handle);
    return std::unexpected(SharedFileError{Step::OtherOwner, ERROR_ACCESS_DENIED});
  }
  const std::uint64_t size = (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  UniqueFd fd = adopt(handle, _O_RDWR);
  if (!fd) return std::unexpected(SharedFileError{Step::File, ERROR_TOO_MANY_OPEN_FILES});
  return SharedFile{std::move(fd), size};
}

}  // namespace mw
