#include "mw/win/shell.hpp"

#include "desktop_log.hpp"
#include "machine.hpp"
#include "utf16.hpp"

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
  const HINSTANCE_RESULT result = code ? static_cast<HINSTANCE_RESULT>(*code) : file.empty() ? se_err_fnf : scripted;
  detail::append_desktop_log("shell_execute", {{"verb", detail::utf16_to_utf8_lossy(verb)},
                                               {"file", detail::utf16_to_utf8_lossy(file)},
                                               {"parameters", detail::utf16_to_utf8_lossy(parameters)},
                                               {"directory", detail::utf16_to_utf8_lossy(directory)},
                                               {"show", show},
                                               {"result", result}});
  if (code) set_last_error(*code);
  else if (file.empty()) set_last_error(error_file_not_found);
  return result;
}

}  // namespace mw::win
