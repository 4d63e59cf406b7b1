#include "mw/win/shell.hpp"

#include <mutex>

#include "call_gate.hpp"

namespace mw::win {
namespace {

constexpr HINSTANCE_RESULT kTaken = 42;

struct ShellScript {
  std::mutex mutex;
  std::vector<testing::ShellExecuteCall> calls;
  HINSTANCE_RESULT result = kTaken;
};

ShellScript& shell_script() {
  static ShellScript s;
  return s;
}

}  // namespace

HINSTANCE_RESULT shell_execute(HWND /*owner*/, std::u16string_view verb, std::u16string_view file,
                               std::u16string_view parameters, std::u16string_view directory,
                               int show) {
  const auto code = detail::enter_call("shell_execute");
  ShellScript& s = shell_script();
  std::lock_guard lock(s.mutex);
  s.calls.push_back({std::u16string(verb), std::u16string(file), std::u16string(parameters),
                     std::u16string(directory), show});
  if (code) {
    set_last_error(*code);
    return static_cast<HINSTANCE_RESULT>(*code);
  }
  if (file.empty()) {
    set_last_error(error_file_not_found);
    return se_err_fnf;
  }
  return s.result;
}

namespace testing {

void clear_shell_script();  // called by reset() in testing.cpp

std::vector<ShellExecuteCall> shell_execute_calls() {
  ShellScript& s = shell_script();
  std::lock_guard lock(s.mutex);
  return s.calls;
}

void set_shell_execute_result(HINSTANCE_RESULT result) {
  ShellScript& s = shell_script();
  std::lock_guard lock(s.mutex);
  s.result = result;
}

void clear_shell_script() {
  ShellScript& s = shell_script();
  std::lock_guard lock(s.mutex);
  s.calls.clear();
  s.result = kTaken;
}

}  // namespace testing
}  // namespace mw::win
