// What the tray and its menu use of the program's neighbours (the PC-sound capture, workspaces,
// the update check, the settings and helper windows), passed in one record so each can be
// replaced. An entry left empty gives the neutral answer: speaker status unavailable, no
// workspaces, and its menu row prints "NAME: unavailable".
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/app/camera_install.hpp"
#include "speaker_text.hpp"
#include "workspaces.hpp"

namespace mw::app {

// The workspace rows are the workspaces store's menu entries.
using WorkspaceEntry = WorkspaceMenuEntry;

struct TrayServices {
  // None: unavailable (no capture, or its lock is broken).
  std::function<std::optional<SpeakerStatus>()> speaker_status = [] { return std::optional<SpeakerStatus>(); };
  std::function<std::vector<WorkspaceEntry>()> workspaces = [] { return std::vector<WorkspaceEntry>(); };
  // Whether the camera source is registered and the system supports virtual cameras.
  std::function<bool()> camera_available;
  std::function<bool()> notify_relay_enabled;
  std::function<void(bool)> set_notify_relay_enabled;
  std::function<void()> start_notify_relay;
  std::function<CameraInstallOutcome()> install_camera;
  // Rows served by neighbours; empty: the row prints its name and "unavailable".
  std::function<void(const WorkspaceChoice&)> queue_workspace_choice;
  std::function<void()> spawn_update_check;
  std::function<void(void* owner)> show_shared_folders;
  std::function<void()> show_phone_app_window;
  std::function<void()> show_wizard;
  std::function<void()> show_settings;
  std::function<void()> show_selfcheck;
};

// The services of this build.
TrayServices system_tray_services();

}  // namespace mw::app
