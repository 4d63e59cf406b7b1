// Kernel object handles: files and named mutexes so far. A handle stays valid until
// close_handle; closing it twice, or closing a value that was never a handle, fails with
// error_invalid_handle as on Windows.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
inline constexpr HANDLE NULL_HANDLE = nullptr;
inline const HANDLE invalid_handle_value = reinterpret_cast<HANDLE>(~std::uintptr_t{0});
#else
enum class HANDLE : std::uintptr_t {};
inline constexpr HANDLE NULL_HANDLE{0};
inline constexpr HANDLE invalid_handle_value{~std::uintptr_t{0}};
#endif

// CloseHandle.
bool close_handle(HANDLE handle);

// ---- named mutexes --------------------------------------------------------------------------
// CreateMutexW with no security attributes. Returns a handle (NULL_HANDLE on failure, with the
// last error set). The last error is error_already_exists when a mutex of that name existed,
// in this or another process, and error_success otherwise.
//
// A named mutex is a lock file under <stand-in root>/objects: every open handle holds a shared
// flock on it, and the creator finds out whether it is the first by trying an exclusive one
// (under a guard lock, so two creators cannot both win). The object lives while any process
// holds a handle; a crashed holder's lock goes with its process, as a Windows handle would.
// Names compare ignoring ASCII case, as the object manager does. Ownership (initial_owner,
// ReleaseMutex) is not modelled: no caller waits on these mutexes.
HANDLE create_mutex(std::u16string_view name, bool initial_owner);

// ---- files ----------------------------------------------------------------------------------
inline constexpr DWORD generic_read = 0x80000000;
inline constexpr DWORD generic_write = 0x40000000;
inline constexpr DWORD file_append_data = 0x4;  // alone (without generic_write): every write appends
inline constexpr DWORD file_share_read = 0x1;
inline constexpr DWORD file_share_write = 0x2;
inline constexpr DWORD file_share_delete = 0x4;
inline constexpr DWORD file_attribute_normal = 0x80;
inline constexpr DWORD file_flag_open_reparse_point = 0x00200000;  // never follow a final link

enum class CreationDisposition : DWORD {
  CreateNew = 1,        // fails with error_file_exists when anything has the name
  CreateAlways = 2,     // creates or truncates; error_already_exists as last error if it existed
  OpenExisting = 3,     // error_file_not_found when missing
  OpenAlways = 4,       // opens or creates; error_already_exists as last error if it existed
  TruncateExisting = 5,
};

// The explicit security descriptor a caller may pass: owner-only gives the current user full
// control and nobody else anything (mode 0600, applied by open() itself, never afterwards).
struct SecurityAttributes {
  bool owner_only = false;
  bool inherit_handle = false;  // honoured by create_pipe (see mw/win/process.hpp)
};

// CreateFileW. Share modes are accepted and not enforced (this platform has no mandatory
// locking). Without an owner-only descriptor a new file gets 0666 less the umask.
HANDLE create_file(const std::filesystem::path& path, DWORD desired_access, DWORD share_mode,
                   const SecurityAttributes* security, CreationDisposition disposition,
                   DWORD flags_and_attributes);

// CreateDirectoryW: one folder (its parent must exist). With an owner-only descriptor the
// folder is made 0700 by mkdir itself. Fails with error_already_exists when anything has the
// name (a link too, which is never followed) and error_path_not_found without the parent.
bool create_directory(const std::filesystem::path& path, const SecurityAttributes* security);

// The descriptor behind a file handle (still owned by the handle), or -1.
int native_file_descriptor(HANDLE handle);

}  // namespace mw::win
