// Sockets as the system names them, for the few socket calls that Asio does not carry.
#pragma once

#include <cstdint>
#include <expected>

#include "mw/win/error.hpp"

namespace mw::win {

// A socket as the system names it: a descriptor here, a SOCKET (a pointer-sized handle) on
// Windows; what an Asio socket's native_handle() returns on each side.
#if MW_WIN_REAL_SDK
using NativeSocket = std::uintptr_t;
#else
using NativeSocket = int;
#endif

// WSADuplicateSocketW for this process, then WSASocketW from the protocol information: a second
// socket on the same connection, not inherited by child processes, closed on its own (the
// connection ends when every copy is closed). Here a close-on-exec duplicate of the descriptor.
// The Winsock or Win32 code on failure.
std::expected<NativeSocket, DWORD> duplicate_socket(NativeSocket socket);

// closesocket: 0, or -1 (SOCKET_ERROR) with the last error set.
int closesocket(NativeSocket socket);

}  // namespace mw::win
