#include "mw/win/named_pipe.hpp"

#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "handle_table.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"
#include "named_pipe_internal.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace detail {
namespace {

bool is_listening_socket(const std::filesystem::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode);
}

char16_t folded(char16_t c) { return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c; }

}  // namespace

std::optional<std::u16string> pipe_name_of(const std::filesystem::path& path) {
  return pipe_name_in(utf8_to_utf16_lossy(path.native()));
}

std::optional<std::u16string> pipe_name_in(std::u16string_view text) {
  if (text.size() <= kPipePrefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < kPipePrefix.size(); ++i)
    if (folded(text[i]) != folded(kPipePrefix[i])) return std::nullopt;
  return std::u16string(text.substr(kPipePrefix.size()));
}

std::filesystem::path pipe_socket_path(std::u16string_view name) {
  return stand_in_root() / "pipes" / object_file_stem(name);
}

HANDLE open_named_pipe(std::u16string_view name) {
  const auto path = pipe_socket_path(name);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  if (path.native().size() >= sizeof address.sun_path) {
    set_last_error(error_filename_exced_range);
    return invalid_handle_value;
  }
  std::memcpy(address.sun_path, path.c_str(), path.native().size());
  const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    set_last_error(win32_error_from_errno(errno));
    return invalid_handle_value;
  }
  int r;
  do r = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address); while (r != 0 && errno == EINTR);
  if (r != 0) {
    const int e = errno;
    ::close(fd);
    // A socket file nobody listens on any more is a pipe without a server instance.
    set_last_error(e == ENOENT || e == ECONNREFUSED ? error_file_not_found : e == EAGAIN ? error_pipe_busy
                                                                                         : win32_error_from_errno(e));
    return invalid_handle_value;
  }
  set_last_error(error_success);
  return insert_handle(std::make_shared<PipeObject>(fd, false));
}

}  // namespace detail

bool wait_named_pipe(std::u16string_view name, DWORD timeout_ms) {
  if (auto fault = detail::enter_call("wait_named_pipe")) {
    set_last_error(*fault);
    return false;
  }
  // A listening socket takes connections into its backlog whether or not its server is busy,
  // so an existing pipe is available at once; a missing one fails at once, as on Windows.
  const auto pipe = detail::pipe_name_in(name);
  if (!pipe || !detail::is_listening_socket(detail::pipe_socket_path(*pipe))) {
    set_last_error(error_file_not_found);
    return false;
  }
  (void)timeout_ms;
  return true;
}

bool peek_named_pipe(HANDLE pipe, void* buffer, DWORD buffer_size, DWORD* bytes_read,
                     DWORD* total_bytes_available, DWORD* bytes_left_this_message) {
  if (bytes_read) *bytes_read = 0;
  if (total_bytes_available) *total_bytes_available = 0;
  if (bytes_left_this_message) *bytes_left_this_message = 0;
  if (auto fault = detail::enter_call("peek_named_pipe")) {
    set_last_error(*fault);
    return false;
  }
  const auto object = detail::find_handle_as<detail::PipeObject>(pipe);
  if (!object) {
    set_last_error(error_invalid_handle);
    return false;
  }
  pollfd p{object->fd, POLLIN, 0};
  int ready;
  do ready = ::poll(&p, 1, 0); while (ready < 0 && errno == EINTR);
  int available = 0;
  if (ready > 0 && ::ioctl(object->fd, FIONREAD, &available) != 0) available = 0;
  // Readable with nothing to read: the other end has gone.
  if (ready > 0 && available == 0 && (p.revents & (POLLIN | POLLHUP | POLLERR))) {
    set_last_error(error_broken_pipe);
    return false;
  }
  if (buffer != nullptr && buffer_size > 0 && available > 0) {
    const std::size_t want = std::min<std::size_t>(buffer_size, static_cast<std::size_t>(available));
    ssize_t n;
    do n = ::recv(object->fd, buffer, want, MSG_PEEK | MSG_DONTWAIT); while (n < 0 && errno == EINTR);
    // An anonymous pipe cannot be peeked at with recv: only its count is given.
    if (n > 0 && bytes_read) *bytes_read = static_cast<DWORD>(n);
  }
  if (total_bytes_available) *total_bytes_available = static_cast<DWORD>(available);
  return true;
}

}  // namespace mw::win
