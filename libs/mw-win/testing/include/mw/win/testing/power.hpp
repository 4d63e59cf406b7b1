// Power status scripts and the execution state record.
#pragma once

#include <optional>
#include <vector>

#include "mw/win/power.hpp"

namespace mw::win::testing {

// Makes get_system_power_status report `status` (nullopt: read the real machine again).
void set_power_status(std::optional<SYSTEM_POWER_STATUS> status);
// Every set_thread_execution_state call's flags on the current machine, failed calls included.
std::vector<EXECUTION_STATE> execution_state_calls();
// The flags of the last successful call on the current machine, on any thread.
std::optional<EXECUTION_STATE> last_execution_state();
// What keeps the machine awake: the OR of the continuous flags (es_system_required,
// es_display_required, es_awaymode_required) of every thread that still holds some, without
// es_continuous itself; 0 when nothing does. A thread's flags go when it calls with
// es_continuous alone and when it ends.
EXECUTION_STATE machine_execution_state();

}  // namespace mw::win::testing
