// Remote Desktop Services session queries (WTSGetActiveConsoleSessionId,
// WTSQuerySessionInformationW, WTSFreeMemory).
//
// Simulated: this machine has one console session, id 1, whose user is the value of USERNAME
// and whose domain is the value of COMPUTERNAME (a local account), as the stand-in's
// environment reports them. Tests replace the console session, detach it, or make a query
// answer with a null buffer (mw::win-testing); a session id other than the
// console's fails with error_invalid_parameter.
#pragma once

#include <optional>
#include <string>

#include "mw/win/error.hpp"
#include "mw/win/handles.hpp"

namespace mw::win {

inline constexpr HANDLE wts_current_server_handle = NULL_HANDLE;
inline constexpr DWORD wts_no_console_session = 0xFFFFFFFF;

enum class WtsInfoClass : int {
  WTSUserName = 5,
  WTSDomainName = 7,
};

// WTSGetActiveConsoleSessionId: wts_no_console_session when no session is attached to the
// console (also when the call is made to fail, which sets the last error).
DWORD wts_get_active_console_session_id();

// WTSQuerySessionInformationW for the user and domain names. On success `*buffer` holds the
// zero-terminated UTF-16 text and `*bytes_returned` its size in bytes with the terminator;
// the buffer is released with wts_free_memory. Only the local server is known.
bool wts_query_session_information(HANDLE server, DWORD session_id, WtsInfoClass info_class,
                                   char16_t** buffer, DWORD* bytes_returned);

// WTSFreeMemory (null is accepted).
void wts_free_memory(void* memory);

}  // namespace mw::win
