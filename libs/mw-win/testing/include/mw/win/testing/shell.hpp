// The shell's execute call: its record and its scripted answer.
#pragma once

#include <cstdint>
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

// The "runas" verb for this stand-in root, in this process and the programs it starts: Record
// (the default: recorded only), Start (the program really runs, elevated: its own token has a
// high label) or Decline (the user refuses the prompt: error_cancelled).
enum class Runas { Record, Start, Decline };
void script_runas(Runas answer);

// This process's own token: the integrity level its label names, or the label SID's raw bytes
// (for malformed labels). Faults come through fail_call("open_process_token") and
// fail_call("get_token_information").
void set_own_integrity(DWORD rid);
void set_own_label_sid(std::vector<std::uint8_t> bytes);

}  // namespace mw::win::testing
