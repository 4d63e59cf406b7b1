// The shell's execute call: its record and its scripted answer.
#pragma once

#include <string>
#include <vector>

#include "mw/win/shell.hpp"

namespace mw::win::testing {

struct ShellExecuteCall {
  std::u16string verb;
  std::u16string file;
  std::u16string parameters;
  std::u16string directory;
  int show = 0;
  bool operator==(const ShellExecuteCall&) const = default;
};

// Every shell_execute call on the current machine, failed ones included.
std::vector<ShellExecuteCall> shell_execute_calls();
// What successful calls return from now on (42 on a fresh machine).
void set_shell_execute_result(HINSTANCE_RESULT result);

}  // namespace mw::win::testing
