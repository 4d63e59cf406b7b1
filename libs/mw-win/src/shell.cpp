#include "mw/win/shell.hpp"

#include <fstream>
#include <iterator>
#include <optional>
#include <string>

#include "desktop_internal.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/environment.hpp"
#include "process_internal.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

// ShellExecuteW's result for a failure with this error: the SE_ERR_* value Windows answers
// (a declined elevation reads as access denied), never above 32.
HINSTANCE_RESULT failure_result(DWORD code) {
  if (code <= 32) return static_cast<HINSTANCE_RESULT>(code);
  return code == error_cancelled ? se_err_accessdenied : 0;
}

// What a test asked the "runas" verb to do (the file shell-runas in the stand-in root, so that
// programs started by the test see it too): "start" the program elevated, or "decline" as a
// user refusing the prompt. Without it the call is only recorded.
std::optional<std::string> runas_script() {
  std::ifstream in(stand_in_root() / "shell-runas", std::ios::binary);
  if (!in) return std::nullopt;
  std::string text(std::istreambuf_iterator<char>(in), {});
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r' || text.back() == ' ')) text.pop_back();
  return text;
}

// The scripted "runas": 0 when the program was started, else the error.
std::optional<DWORD> run_as(const std::string& script, std::u16string_view file, std::u16string_view parameters) {
  if (script == "decline") return error_cancelled;
  if (script != "start") return std::nullopt;
  std::u16string command_line = u"\"" + std::u16string(file) + u"\"";
  if (!parameters.empty()) command_line += u" " + std::u16string(parameters);
  const std::string elevated = std::string(detail::kElevatedVariable) + "=1";
  if (auto started = detail::start_detached(file, command_line, elevated); !started) return started.error();
  return error_success;
}

}  // namespace

HINSTANCE_RESULT shell_execute(HWND /*owner*/, std::u16string_view verb, std::u16string_view file,
                               std::u16string_view parameters, std::u16string_view directory,
                               int show) {
  std::optional<DWORD> code = detail::enter_call("shell_execute");
  const HINSTANCE_RESULT scripted = detail::current_machine()->shell.with([&](ShellState& s) {
    s.calls.push_back({std::u16string(verb), std::u16string(file), std::u16string(parameters),
                       std::u16string(directory), show});
    return s.result;
  });
  if (!code && file.empty()) code = error_file_not_found;
  if (!code && verb == u"runas") {
    if (auto script = runas_script()) {
      if (auto outcome = run_as(*script, file, parameters); outcome && *outcome != error_success) code = outcome;
    }
  }
  const HINSTANCE_RESULT result = code ? failure_result(*code) : scripted;
  detail::append_desktop_log("shell_execute", {{"verb", detail::utf16_to_utf8_lossy(verb)},
                                               {"file", detail::utf16_to_utf8_lossy(file)},
                                               {"parameters", detail::utf16_to_utf8_lossy(parameters)},
                                               {"directory", detail::utf16_to_utf8_lossy(directory)},
                                               {"show", show},
                                               {"result", result}});
  if (code) set_last_error(*code);
  return result;
}

}  // namespace mw::win
