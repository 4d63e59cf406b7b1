// Child processes with pipes, and this process itself (CreatePipe, CreateProcessW,
// WaitForSingleObject, GetExitCodeProcess, ReadFile on a pipe, GetCurrentProcessId,
// GetModuleFileNameW, ExitProcess).
//
// Real on this platform: a child is a real process started with posix_spawn and a pipe is a
// real pipe. What Windows does differently is rendered as follows:
//
// - The command line is one text, as on Windows; the child's argv is what the C runtime of a
//   Windows child would make of it (command_line_to_argv in mw/win/command_line.hpp).
// - Without an application name the program is the command line's first argument, searched
//   in the folders of PATH only (not in the current folder: a file planted there must not run
//   instead of a system tool). A name ending in ".exe" is also tried without it, so "schtasks"
//   and "schtasks.exe" find the same program.
// - With STARTF_USESTDHANDLES a child gets as standard handles only pipe handles that are
//   inheritable and passed with inherit_handles; anything else (a null handle, a handle that
//   would not be inherited) reaches the child as /dev/null: it reads nothing and what it
//   writes is lost, as with an unusable handle on Windows. Nothing else is inherited.
// - Linux exit statuses have 8 bits. A child of this layer that ends through exit_process
//   hands its full 32-bit code to the parent through an inherited pipe (named to the child by
//   MW_WIN_EXIT_CODE_FD), so get_exit_code_process reports codes such as 0x80041318 exactly.
//   A child ended by a signal reports what Windows reports for the nearest event: an access
//   violation (0xC0000005) for SIGSEGV and SIGBUS, 3 (abort) for SIGABRT, 0xC000013A (console
//   interrupt) for SIGINT, and 1 otherwise.
// - The environment is the parent's unless an environment block is given (with
//   create_unicode_environment, as Windows wants for a UTF-16 block); then it is exactly the
//   block's variables.
// - terminate_process (mw/win/desktop.hpp) kills a child (SIGKILL); its exit code is then the
//   one given, and once it has ended the call fails with error_access_denied, as on Windows.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::win {

using UINT = std::uint32_t;

inline constexpr DWORD error_broken_pipe = 109;  // every writer of the pipe is gone

inline constexpr DWORD create_no_window = 0x08000000;
inline constexpr DWORD create_unicode_environment = 0x00000400;
inline constexpr DWORD startf_usestdhandles = 0x00000100;
inline constexpr DWORD handle_flag_inherit = 0x00000001;

inline constexpr DWORD infinite = 0xFFFFFFFF;
inline constexpr DWORD wait_object_0 = 0;
inline constexpr DWORD wait_timeout = 258;
inline constexpr DWORD wait_failed = 0xFFFFFFFF;
inline constexpr DWORD still_active = 259;

// STARTUPINFOW, the part a caller fills in.
struct StartupInfo {
  DWORD flags = 0;
  HANDLE std_input = NULL_HANDLE;
  HANDLE std_output = NULL_HANDLE;
  HANDLE std_error = NULL_HANDLE;
};

// PROCESS_INFORMATION: both handles must be closed by the caller.
struct ProcessInformation {
  HANDLE process = NULL_HANDLE;
  HANDLE thread = NULL_HANDLE;
  DWORD process_id = 0;
  DWORD thread_id = 0;
};

// CreatePipe: an anonymous byte pipe. `attributes` may be null; its inherit_handle makes both
// ends inheritable. `size` is a hint and ignored.
bool create_pipe(HANDLE* read_end, HANDLE* write_end, const SecurityAttributes* attributes,
                 DWORD size);

// SetHandleInformation for handle_flag_inherit on a pipe handle.
bool set_handle_information(HANDLE handle, DWORD mask, DWORD flags);

// ReadFile on a pipe or file handle. On a pipe whose writers are all closed it fails with
// error_broken_pipe once the data is drained; on a file the end reads as success with 0 bytes.
bool read_file(HANDLE handle, void* buffer, DWORD bytes_to_read, DWORD* bytes_read);

// CreateProcessW without security attributes and with the parent's environment. An empty
// `application_name` or `current_directory` stands for a null argument. Fails with
// error_file_not_found when the program is not found, error_access_denied when it cannot be
// run, error_invalid_parameter for an empty command line and error_invalid_handle for a
// standard handle that is neither null nor a pipe.
bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, DWORD creation_flags,
                    std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information);

// CreateProcessW with an environment block ("NAME=value" entries, each ended by a NUL, and one
// more NUL at the end); nullopt stands for a null argument (the parent's environment).
bool create_process(std::u16string_view application_name, std::u16string_view command_line,
                    bool inherit_handles, DWORD creation_flags,
                    std::optional<std::u16string_view> environment,
                    std::u16string_view current_directory, const StartupInfo& startup,
                    ProcessInformation* information);

// GetEnvironmentStringsW: this process's environment as a block (see above), copied.
std::u16string get_environment_strings();

// WriteFile on a pipe or file handle. A pipe whose readers are all gone fails with
// error_broken_pipe (never a signal).
bool write_file(HANDLE handle, const void* buffer, DWORD bytes_to_write, DWORD* bytes_written);

// WaitForSingleObject on a process or event handle: wait_object_0 once the process has ended
// or the event is signalled, wait_timeout, or wait_failed (error_invalid_handle for anything
// else).
DWORD wait_for_single_object(HANDLE handle, DWORD milliseconds);

// GetExitCodeProcess: still_active while the process runs.
bool get_exit_code_process(HANDLE process, DWORD* exit_code);

// GetCurrentProcessId.
DWORD get_current_process_id();

// GetModuleFileNameW for the running program (a null module handle): its full path.
std::expected<std::filesystem::path, DWORD> get_module_file_name();

// ExitProcess: ends this process with the full 32-bit `exit_code` (see above).
[[noreturn]] void exit_process(UINT exit_code);

}  // namespace mw::win
