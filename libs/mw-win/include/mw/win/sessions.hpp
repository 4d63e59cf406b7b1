// Remote Desktop Services session queries (WTSGetActiveConsoleSessionId,
// WTSQuerySessionInformationW, WTSFreeMemory).
//
// Simulated: this machine has one console session, id 1, whose user is the value of USERNAME
// and whose domain is the value of COMPUTERNAME (a local account), as the stand-in's
// environment reports them. Tests replace the console session, detach it, or make a query
// answer with a null buffer through testing::set_console_session; a session id other than the
// console's fails with ERROR_INVALID_PARAMETER.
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

namespace testing {

// The console session as a test sets it. A name left nullopt is answered with success and a
// null buffer; the texts may hold unpaired surrogates.
struct ConsoleSession {
  DWORD id = 1;
  std::optional<std::u16string> user;
  std::optional<std::u16string> domain;
};

// Replaces the console session; nullopt detaches it. Cleared by testing::reset().
void set_console_session(std::optional<ConsoleSession> session);

}  // namespace testing
}  // namespace mw::win
