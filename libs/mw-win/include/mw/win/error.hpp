// Win32 error codes and the per-thread last error, as the platform calls report them.
#pragma once

#include <cstdint>

#include "mw/win/platform.hpp"

#if MW_WIN_REAL_SDK
#include "mw/win/windows/sdk.hpp"
#else
namespace mw::win {
using DWORD = std::uint32_t;
using LSTATUS = std::int32_t;  // registry calls return their error code directly
}  // namespace mw::win
#endif

namespace mw::win {

inline constexpr DWORD error_success = 0;
inline constexpr DWORD error_file_not_found = 2;
inline constexpr DWORD error_path_not_found = 3;
inline constexpr DWORD error_access_denied = 5;
inline constexpr DWORD error_invalid_handle = 6;
inline constexpr DWORD error_not_enough_memory = 8;
inline constexpr DWORD error_write_fault = 29;
inline constexpr DWORD error_not_same_device = 17;
inline constexpr DWORD error_file_exists = 80;
inline constexpr DWORD error_invalid_parameter = 87;
inline constexpr DWORD error_buffer_overflow = 111;
inline constexpr DWORD error_already_exists = 183;
inline constexpr DWORD error_filename_exced_range = 206;
inline constexpr DWORD error_no_data = 232;
inline constexpr DWORD error_more_data = 234;
inline constexpr DWORD error_insufficient_buffer = 122;
inline constexpr DWORD error_no_more_items = 259;
inline constexpr DWORD error_baddb = 1009;
inline constexpr DWORD error_badkey = 1010;
inline constexpr DWORD error_cantread = 1012;
inline constexpr DWORD error_cantwrite = 1013;
inline constexpr DWORD error_key_deleted = 1018;
inline constexpr DWORD error_proc_not_found = 127;
inline constexpr DWORD error_invalid_window_handle = 1400;
inline constexpr DWORD error_datatype_mismatch = 1629;
inline constexpr DWORD error_unsupported_type = 1630;
// Winsock codes (WSAGetLastError shares the per-thread last error).
inline constexpr DWORD wsaeacces = 10013;
inline constexpr DWORD wsaefault = 10014;
inline constexpr DWORD wsaeinval = 10022;
inline constexpr DWORD wsaenotsock = 10038;
inline constexpr DWORD wsaenoprotoopt = 10042;

// GetLastError / SetLastError: one value per thread.
DWORD get_last_error();
void set_last_error(DWORD code);

// The Win32 code closest to a POSIX errno, for the calls that are real on this platform.
DWORD win32_error_from_errno(int err);

}  // namespace mw::win
