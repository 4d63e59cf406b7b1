// Administrator rights for the one thing that needs them here, start at login: this process's
// integrity level, starting the program again elevated for one command through the shell's
// "runas" verb, the one-shot logon-task switches that the elevated copy runs, and switching
// start at login from the running program.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace mw::app::elevate {

enum class IntegrityLevel : std::uint8_t { High, Medium, Low };
enum class ElevationOutcome : std::uint8_t { Started, Declined, Failed };

// From this process's token label; anything unreadable or malformed counts as Medium, so the
// program asks for elevation rather than assuming rights it may not have.
IntegrityLevel token_integrity_level();

// One command-line argument: unchanged when non-empty without blanks, tabs or double quotes;
// otherwise quoted by the standard rules (backslashes doubled before a quote, inner quotes
// escaped).
std::string quote_arguments(std::string_view text);

// Starts this program again through "runas" with `argument`, hidden; answers as soon as the
// shell accepted or refused, without waiting for the new process.
ElevationOutcome relaunch_elevated(std::string_view argument);

// The logon-task switches: install (for `user`, the active console user, or the current user)
// or remove. Exit status 0, or 1 after "logon task: {}" on standard error.
int run_logon_task_command(bool install, const std::optional<std::string>& user, bool active_user);

// What set_logon_task_elevated reaches, replaceable in tests.
struct Services {
  std::function<IntegrityLevel()> integrity = token_integrity_level;
  std::function<ElevationOutcome(std::string_view)> relaunch = relaunch_elevated;
  std::function<bool()> autostart_enabled;
  std::function<bool(bool)> set_autostart;
  std::function<void(std::uint32_t)> sleep_ms;
};
Services system_services();

// Switches start at login: directly when elevated, else through an elevated copy of the program
// whose effect is watched for about 2 s. True when start at login is in the requested state
// afterwards. Blocks the calling thread while it watches.
bool set_logon_task_elevated(bool on, const Services& services = system_services());

}  // namespace mw::app::elevate
