// The command line of myrtlewave: the parsed switches, the help text and which mode a run is.
#pragma once

#include <optional>
#include <span>
#include <string>

namespace mw::app {

struct CommandLineOptions {
  std::optional<std::string> phone_address;  // --connect, and --doctor's value
  std::optional<std::string> logon_task_user;
  std::optional<std::string> link_probe_path;  // present and empty for a bare --link-probe
  std::optional<std::string> scan_range;
  bool no_input = false;
  bool list = false;
  bool pipeline_selftest = false;
  bool preview_selftest = false;
  bool audio_selftest = false;
  bool vcam_on = false;
  bool no_vcam = false;
  bool vcam_selftest = false;
  bool preview = false;
  bool no_preview = false;
  bool decode_only = false;
  bool scan_mode = false;
  bool unmute = false;
  bool record = false;
  bool version = false;
  bool speaker_probe = false;
  bool vdisplay_probe = false;
  bool vmic_probe = false;
  bool install_vcam = false;
  bool uninstall_vcam = false;
  bool uninstall_vcam_machine = false;
  bool uninstall_vcam_user = false;
  bool logon_task_install = false;
  bool logon_task_active_user = false;
  bool logon_task_remove = false;
  bool no_tray = false;
  bool doctor_mode = false;

  friend bool operator==(const CommandLineOptions&, const CommandLineOptions&) = default;
};

struct ParsedCommandLine {
  CommandLineOptions options;
  bool help = false;  // -h or --help anywhere
};

// The arguments after the program name. Unknown arguments are skipped without a message.
ParsedCommandLine parse_command_line(std::span<const std::string> args);

// The one mode a run takes, in the order the dispatch tests them.
enum class RunMode {
  Version,
  SpeakerProbe,
  DisplayProbe,
  MicProbe,
  PipelineSelftest,
  CameraInstall,
  Scan,
  LogonTask,
  Doctor,
  LinkProbe,
  AudioSelftest,
  CameraSelftest,
  Normal,
};
RunMode select_mode(const CommandLineOptions& options);

// The logon-task mode's install argument: false only for a bare --remove-logon-task.
bool logon_task_installs(const CommandLineOptions& options);

// The whole --help text, and its console-command block (also the console's `help`).
std::string usage_text();
std::string console_help_text();

}  // namespace mw::app
