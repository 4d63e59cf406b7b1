#include "mw/win/sockets.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "machine.hpp"

namespace mw::win {

std::expected<NativeSocket, DWORD> duplicate_socket(NativeSocket socket) {
  if (auto fault = detail::enter_call("duplicate_socket")) return std::unexpected(*fault);
  const int copy = ::fcntl(socket, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(errno == EBADF ? wsaenotsock : win32_error_from_errno(errno));
  return copy;
}

int closesocket(NativeSocket socket) {
  if (::close(socket) == 0) return 0;
  set_last_error(errno == EBADF ? wsaenotsock : win32_error_from_errno(errno));
  return -1;
}

}  // namespace mw::win
