#include <winsock2.h>

#include "mw/win/sockets.hpp"

namespace mw::win {

std::expected<NativeSocket, DWORD> duplicate_socket(NativeSocket socket) {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(static_cast<SOCKET>(socket), ::GetCurrentProcessId(), &info) != 0)
    return std::unexpected(static_cast<DWORD>(::WSAGetLastError()));
  // Overlapped, so that Asio's completion port can carry it like the original.
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return std::unexpected(static_cast<DWORD>(::WSAGetLastError()));
  return static_cast<NativeSocket>(copy);
}

int closesocket(NativeSocket socket) { return ::closesocket(static_cast<SOCKET>(socket)) == 0 ? 0 : -1; }

}  // namespace mw::win
