// Power status and the thread's execution state with the Win32 calls.
#include "mw/win/power.hpp"

namespace mw::win {

bool get_system_power_status(SYSTEM_POWER_STATUS* status) { return ::GetSystemPowerStatus(status); }

EXECUTION_STATE set_thread_execution_state(EXECUTION_STATE flags) { return ::SetThreadExecutionState(flags); }

}  // namespace mw::win
