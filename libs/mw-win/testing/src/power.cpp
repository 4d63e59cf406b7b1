#include "mw/win/testing/power.hpp"

#include "machine.hpp"

namespace mw::win::testing {

void set_power_status(std::optional<SYSTEM_POWER_STATUS> status) {
  detail::current_machine()->power.with([&](PowerState& p) { p.scripted_status = status; });
}

std::vector<EXECUTION_STATE> execution_state_calls() {
  return detail::current_machine()->power.with([](PowerState& p) { return p.calls; });
}

std::optional<EXECUTION_STATE> last_execution_state() {
  return detail::current_machine()->power.with([](PowerState& p) { return p.last; });
}

EXECUTION_STATE machine_execution_state() {
  return detail::current_machine()->power.with([](PowerState& p) {
    EXECUTION_STATE awake = 0;
    for (const auto& [thread, flags] : p.held) awake |= flags & ~es_continuous;
    return awake;
  });
}

}  // namespace mw::win::testing
