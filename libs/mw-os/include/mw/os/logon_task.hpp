// Start at login: the scheduled task "Myrtlewave" that runs this program with the highest run
// level when a user logs on, created, queried and deleted through the system's `schtasks`
// tool; and the legacy per-user Run value of the same name, which still counts as "on" and is
// deleted whenever start-at-login is switched (it is never written).
//
// Creating or deleting the task needs administrator rights; relaunching elevated is the
// caller's business. Every operation blocks until the tool has exited.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace mw::os {

inline constexpr std::string_view TASK_NAME = "Myrtlewave";

// One run of the tool. (Its standard streams are not called stdout/stderr: those are macros.)
struct SchtasksOutput {
  std::uint32_t exit_code = 0;  // as GetExitCodeProcess reports it
  std::string stdout_bytes;
  std::string stderr_bytes;
};
// The same record for any system program run with its output captured.
using ProgramOutput = SchtasksOutput;

// Creates (or replaces) the task. Without a user, or with an empty one, the task is created
// from the command line; with a user, from a task definition addressed to that user.
// Failure: the text to show.
std::expected<void, std::string> install_logon_task(std::optional<std::string_view> user);

// True only when the tool ran and found the task.
bool logon_task_exists();

// Deletes the task; success when there is none.
std::expected<void, std::string> remove_logon_task();

// Runs the system program `program` (found on PATH) with `arguments`, standard input empty,
// both output streams captured. The only failure is not starting it (the Windows error code).
std::expected<SchtasksOutput, std::uint32_t> run_system_program(std::u16string_view program,
                                                                std::span<const std::string> arguments);
inline std::expected<SchtasksOutput, std::uint32_t> run_schtasks(std::span<const std::string> arguments) {
  return run_system_program(u"schtasks", arguments);
}

// "schtasks exited with {code}: {first non-blank line of standard error}" for a failed run;
// standard error is read in the console's OEM code page.
std::string schtasks_failure_text(const SchtasksOutput& output);

// & < > and the double quote as XML entities (the apostrophe is left alone).
std::string xml_escape(std::string_view text);

// The task definition (22 lines, UTF-8 here) for an already escaped user and executable path.
std::string logon_task_xml(std::string_view escaped_user, std::string_view escaped_exe);

// The command-line text that gives a Windows program exactly `arguments` as its argv after
// `program` (quoted only where needed, backslashes doubled only before a quote).
std::u16string windows_command_line(std::u16string_view program,
                                    std::span<const std::string> arguments);

// "DOMAIN\user" of the session attached to the console, the bare user name when the domain
// is empty or unknown; nothing when there is no console session or its user is unknown.
std::optional<std::string> active_console_user();

// The task exists, or the legacy Run value is present.
bool autostart_enabled();

// Switches start-at-login on (creates the task; a failure is printed as "autostart: {}") or
// off (deletes the task), then deletes the legacy value. True when the state now matches.
bool set_autostart(bool on);

// Deletes the legacy Run value; reports nothing.
void remove_legacy_run_value();

}  // namespace mw::os
