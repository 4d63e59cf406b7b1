#include <cerrno>

#include "mw/win/error.hpp"

namespace mw::win {

DWORD get_last_error() { return ::GetLastError(); }
void set_last_error(DWORD code) { ::SetLastError(code); }

DWORD win32_error_from_errno(int err) {
  switch (err) {
    case 0: return error_success;
    case ENOENT: return error_file_not_found;
    case EACCES:
    case EPERM: return error_access_denied;
    case EEXIST: return error_file_exists;
    case ENOMEM: return error_not_enough_memory;
    default: return error_invalid_parameter;
  }
}

}  // namespace mw::win
