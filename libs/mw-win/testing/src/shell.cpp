#include "mw/win/testing/shell.hpp"

#include <filesystem>
#include <fstream>

#include "desktop_internal.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"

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

void script_runas(Runas answer) {
  const auto file = stand_in_root() / "shell-runas";
  std::error_code ec;
  if (answer == Runas::Record) {
    std::filesystem::remove(file, ec);
    return;
  }
  std::filesystem::create_directories(file.parent_path(), ec);
  std::ofstream(file, std::ios::binary | std::ios::trunc) << (answer == Runas::Start ? "start" : "decline");
}

void set_own_integrity(DWORD rid) {
  detail::with_desktop(*detail::current_machine(), [&](DesktopState& d) {
    if (auto* p = detail::find_process(d, get_current_process_id())) p->integrity = rid;
  });
}

void set_own_label_sid(std::vector<std::uint8_t> bytes) {
  detail::current_machine()->tokens.with([&](TokenScript& s) { s.own_label_sid = std::move(bytes); });
}

}  // namespace mw::win::testing
