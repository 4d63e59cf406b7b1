#include "mw/win/process.hpp"

namespace mw::win {

DWORD get_current_process_id() { return ::GetCurrentProcessId(); }

}  // namespace mw::win
