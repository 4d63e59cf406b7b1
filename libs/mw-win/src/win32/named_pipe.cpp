// The client side of named pipes with the Win32 calls (create_file opens one).
#include "mw/win/named_pipe.hpp"

#include "wide.hpp"

namespace mw::win {

bool wait_named_pipe(std::u16string_view name, DWORD timeout_ms) {
  return ::WaitNamedPipeW(detail::wide(name).c_str(), timeout_ms);
}

bool peek_named_pipe(HANDLE pipe, void* buffer, DWORD buffer_size, DWORD* bytes_read,
                     DWORD* total_bytes_available, DWORD* bytes_left_this_message) {
  return ::PeekNamedPipe(pipe, buffer, buffer_size, bytes_read, total_bytes_available, bytes_left_this_message);
}

}  // namespace mw::win
