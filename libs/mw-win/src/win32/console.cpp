// The console and the standard handles with the Win32 calls.
#include "mw/win/console.hpp"

#include <fcntl.h>
#include <io.h>

#include <cstdio>

namespace mw::win {
namespace {

// The C runtime's descriptor for a standard handle: 0, 1, 2, or -1 for another value.
int runtime_descriptor(DWORD which) {
  switch (which) {
    case std_input_handle: return 0;
    case std_output_handle: return 1;
    case std_error_handle: return 2;
    default: return -1;
  }
}

}  // namespace

DWORD get_console_process_list(DWORD* ids, DWORD capacity) { return ::GetConsoleProcessList(ids, capacity); }

HANDLE get_std_handle(DWORD which) { return ::GetStdHandle(which); }

bool set_std_handle(DWORD which, HANDLE handle) {
  const int slot = runtime_descriptor(which);
  if (slot < 0) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (!::SetStdHandle(which, handle)) return false;
  // The C runtime took its standard streams' handles at start-up and keeps writing to those:
  // its descriptor is pointed at a copy of the new handle too, so what the program prints goes
  // where the handle points, as the caller means.
  HANDLE copy = nullptr;
  if (!::DuplicateHandle(::GetCurrentProcess(), handle, ::GetCurrentProcess(), &copy, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
    return true;  // the Win32 handle is set; the runtime's stays as it was
  const int descriptor = ::_open_osfhandle(reinterpret_cast<intptr_t>(copy), _O_BINARY | (slot == 0 ? _O_RDONLY : 0));
  if (descriptor < 0) {
    ::CloseHandle(copy);
    return true;
  }
  if (slot > 0) std::fflush(slot == 1 ? stdout : stderr);
  (void)::_dup2(descriptor, slot);
  ::_close(descriptor);
  // The runtime makes its copy the Win32 standard handle as well: the caller's handle is the
  // one GetStdHandle must give back.
  return ::SetStdHandle(which, handle);
}

bool get_console_mode(HANDLE handle, DWORD* mode) { return ::GetConsoleMode(handle, mode); }

bool free_console() { return ::FreeConsole(); }

}  // namespace mw::win
