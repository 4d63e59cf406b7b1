// The settings window: forwarding of notifications with its never-forwarded names, paired
// phones, the virtual camera, the picture size asked of the phone, start at login, and two
// shortcuts (check for updates, open the log folder). Every read and action goes through the
// installed SettingsHooks; the window keeps no copy of the data and rebuilds from it.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "control_layout.hpp"
#include "features/settings_actions.hpp"

namespace mw::app {

enum class CameraLine : std::uint8_t { Registered, NotRegistered, Unsupported };

// Everything one build of the window shows.
struct SettingsView {
  bool forwarding = false;
  bool start_at_login = false;
  std::vector<std::string> names;   // never forwarded
  std::vector<std::string> phones;  // paired
  CameraLine camera = CameraLine::NotRegistered;
  CameraFormat format;
  std::string pending_name;
  std::optional<SettingsNotice> notice;
  std::string update_line;
};

// Reads the view through the installed table (neutral values without one), the form state and
// the update check's line.
SettingsView read_settings_view();

std::string settings_window_title(bool chinese);
std::vector<ControlSpec> settings_controls(const SettingsView& view, bool chinese);
Tone settings_text_tone(int id);

// The window, on the tray thread: installs a fresh hooks table and opens it, or raises the
// open one (keeping its table, pending name and notice).
void show_settings();

// The form's state that outlives the window: the name being typed and the notice under it.
std::string settings_pending_name();
void set_settings_notice(std::optional<SettingsNotice> notice);
std::optional<SettingsNotice> settings_notice();
void reset_settings_form();  // tests

// The picture format Change saves after `current`: Automatic, 720p, 1080p, 1080p 60, Automatic.
CameraFormat next_camera_format(const CameraFormat& current);

// One command (WM_COMMAND's low word) with what the controls held when it came.
struct SettingsInputs {
  std::optional<std::string> selected_name;   // list 12
  std::optional<std::string> selected_phone;  // list 15
  std::string name_box;                       // edit 13
};
enum class SettingsAfter : std::uint8_t { Rebuild, Close, OpenLogFolder, Default };
SettingsAfter run_settings_command(int id, const SettingsInputs& inputs);

}  // namespace mw::app
