#include "mw/win/shell.hpp"

#include "machine.hpp"

namespace mw::win {

HINSTANCE_RESULT shell_execute(HWND /*owner*/, std::u16string_view verb, std::u16string_view file,
                               std::u16string_view parameters, std::u16string_view directory,
                               int show) {
  const auto code = detail::enter_call("shell_execute");
  const HINSTANCE_RESULT scripted = detail::current_machine()->shell.with([&](ShellState& s) {
    s.calls.push_back({std::u16string(verb), std::u16string(file), std::u16string(parameters),
                       std::u16string(directory), show});
    return s.result;
  });
  if (code) {
    set_last_error(*code);
    return static_cast<HINSTANCE_RESULT>(*code);
  }
  if (file.empty()) {
    set_last_error(error_file_not_found);
    return se_err_fnf;
  }
  return scripted;
}

}  // namespace mw::win
