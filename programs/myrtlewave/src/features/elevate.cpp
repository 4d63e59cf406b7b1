#include "features/elevate.hpp"

#include <cstring>
#include <vector>

#include <fmt/format.h>

#include "mw/app/output.hpp"
#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/process.hpp"
#include "mw/win/shell.hpp"

namespace mw::app::elevate {

IntegrityLevel token_integrity_level() {
  win::HANDLE token = win::NULL_HANDLE;
  if (!win::open_process_token(win::get_current_process(), win::token_query, &token)) return IntegrityLevel::Medium;
  struct Closer {
    win::HANDLE h;
    ~Closer() { (void)win::close_handle(h); }
  } closer{token};
  win::DWORD size = 0;
  (void)win::get_token_information(token, win::TokenInformationClass::TokenIntegrityLevel, nullptr, 0, &size);
  if (size < sizeof(win::TOKEN_MANDATORY_LABEL)) return IntegrityLevel::Medium;
  std::vector<std::uint64_t> storage((size + 7) / 8);  // aligned for the label's pointer
  auto* buffer = reinterpret_cast<std::uint8_t*>(storage.data());
  if (!win::get_token_information(token, win::TokenInformationClass::TokenIntegrityLevel, buffer, size, &size))
    return IntegrityLevel::Medium;
  win::TOKEN_MANDATORY_LABEL label;
  std::memcpy(&label, buffer, sizeof label);
  // The SID must lie inside what was returned: revision 1, at least one sub-authority, and
  // every sub-authority it counts within the returned size.
  const auto* sid = static_cast<const std::uint8_t*>(label.Label.Sid);
  if (sid < buffer || sid >= buffer + size) return IntegrityLevel::Medium;
  const std::size_t available = static_cast<std::size_t>(buffer + size - sid);
  if (size < 24 || available < 8 || sid[0] != 1 || sid[1] == 0) return IntegrityLevel::Medium;
  const std::size_t count = sid[1];
  if (8 + count * sizeof(win::DWORD) > available) return IntegrityLevel::Medium;
  win::DWORD rid = 0;
  std::memcpy(&rid, sid + 8 + (count - 1) * sizeof(win::DWORD), sizeof rid);
  if (rid <= win::security_mandatory_low_rid) return IntegrityLevel::Low;
  if (rid == win::security_mandatory_medium_rid) return IntegrityLevel::Medium;
  return IntegrityLevel::High;
}

std::string quote_arguments(std::string_view text) {
  if (!text.empty() && text.find_first_of(" \t\"") == std::string_view::npos) return std::string(text);
  // The standard rules: a run of backslashes is doubled when a double quote follows it (the
  // inner one, escaped, or the closing one), and kept as it is otherwise.
  std::string out = "\"";
  std::size_t backslashes = 0;
  for (char c : text) {
    if (c == '\\') {
      ++backslashes;
      continue;
    }
    if (c == '"') {
      out.append(backslashes * 2 + 1, '\\');
    } else {
      out.append(backslashes, '\\');
    }
    backslashes = 0;
    out.push_back(c);
  }
  out.append(backslashes * 2, '\\');
  out.push_back('"');
  return out;
}

ElevationOutcome relaunch_elevated(std::string_view argument) {
  auto exe = win::get_module_file_name();
  if (!exe) return ElevationOutcome::Failed;
  const std::u16string parameters = utf8_to_utf16_lossy(quote_arguments(argument));
  const win::HINSTANCE_RESULT result =
      win::shell_execute(nullptr, u"runas", exe->u16string(), parameters, u"", win::sw_hide);
  if (result > 32) return ElevationOutcome::Started;
  return win::get_last_error() == win::error_cancelled ? ElevationOutcome::Declined : ElevationOutcome::Failed;
}

int run_logon_task_command(bool install, const std::optional<std::string>& user, bool active_user) {
  const std::optional<std::string> who = active_user ? os::active_console_user() : user;
  const auto done = install ? os::install_logon_task(who ? std::optional<std::string_view>(*who) : std::nullopt)
                            : os::remove_logon_task();
  if (done) return 0;
  err_line(fmt::format("logon task: {}", done.error()));
  return 1;
}

Services system_services() {
  Services s;
  s.autostart_enabled = os::autostart_enabled;
  s.set_autostart = os::set_autostart;
  s.sleep_ms = [](std::uint32_t ms) { win::sleep(ms); };
  return s;
}

bool set_logon_task_elevated(bool on, const Services& services) {
  if (services.integrity() == IntegrityLevel::High) return services.set_autostart(on);
  const ElevationOutcome outcome = services.relaunch(on ? "--install-logon-task" : "--remove-logon-task");
  if (outcome != ElevationOutcome::Started) return services.autostart_enabled() == on;
  // The elevated copy reports nothing back: its effect is the task's presence.
  if (services.autostart_enabled() == on) return true;
  for (int wait = 0; wait < 20; ++wait) {
    services.sleep_ms(100);
    if (services.autostart_enabled() == on) return true;
  }
  return false;
}

}  // namespace mw::app::elevate
