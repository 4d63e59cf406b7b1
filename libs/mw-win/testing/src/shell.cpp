#include "mw/win/testing/shell.hpp"

#include "machine.hpp"

namespace mw::win::testing {

std::vector<ShellExecuteCall> shell_execute_calls() {
  return detail::current_machine()->shell.with([](ShellState& s) {
    std::vector<ShellExecuteCall> out;
    for (const auto& c : s.calls) out.push_back({c.verb, c.file, c.parameters, c.directory, c.show});
    return out;
  });
}

void set_shell_execute_result(HINSTANCE_RESULT result) {
  detail::current_machine()->shell.with([&](ShellState& s) { s.result = result; });
}

}  // namespace mw::win::testing
