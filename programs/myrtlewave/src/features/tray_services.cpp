#include "features/tray_services.hpp"

#include "features/notify_relay.hpp"
#include "features/speaker.hpp"
#include "features/update.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/vcam/virtual_camera.hpp"
#include "phone_app_win.hpp"
#include "selfcheck_win.hpp"
#include "settings_win.hpp"
#include "shared_folders.hpp"
#include "wizard.hpp"

namespace mw::app {

TrayServices system_tray_services() {
  TrayServices s;
  s.camera_available = [] {
    return vcam::virtual_camera_supported() && vcam::camera_registration_status();
  };
  s.notify_relay_enabled = [] { return notify_relay::enabled(); };
  s.set_notify_relay_enabled = [](bool on) { (void)notify_relay::set_enabled(on); };
  s.start_notify_relay = [] { notify_relay::start_notify_relay(); };
  s.spawn_update_check = [] { update::spawn_update_check(true); };
  s.workspaces = [] { return clone_picker_entries(); };
  s.speaker_status = [] { return std::optional<SpeakerStatus>(speaker_status_of(current_speaker_health())); };
  s.queue_workspace_choice = [](const WorkspaceChoice& choice) { queue_workspace_choice(choice); };
  const CameraInstallServices install = system_install_services();
  s.install_camera = [install] { return install_camera_elevated(install); };
  s.show_shared_folders = [](void* owner) { show_shared_folders(static_cast<win::HWND>(owner)); };
  s.show_wizard = show_wizard;
  s.show_settings = show_settings;
  s.show_selfcheck = show_selfcheck;
  s.show_phone_app_window = show_phone_app_window;
  return s;
}

}  // namespace mw::app
