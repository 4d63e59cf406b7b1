#include <cerrno>

#include "mw/win/error.hpp"

namespace mw::win {
namespace {

// The last error is the calling thread's own on Windows too: it is not machine state.
thread_local DWORD t_last_error = 0;

}  // namespace

DWORD get_last_error() { return t_last_error; }
void set_last_error(DWORD code) { t_last_error = code; }

DWORD win32_error_from_errno(int err) {
  switch (err) {
    case 0: return error_success;
    case ENOENT: return error_file_not_found;
    case ENOTDIR: return error_path_not_found;
    case EACCES:
    case EPERM:
    case EROFS:
    case ELOOP: return error_access_denied;
    case EEXIST: return error_file_exists;
    case ENOMEM: return error_not_enough_memory;
    case ENAMETOOLONG: return error_filename_exced_range;
    case EBADF: return error_invalid_handle;
    case EINVAL: return error_invalid_parameter;
    default: return error_write_fault;
  }
}

}  // namespace mw::win
