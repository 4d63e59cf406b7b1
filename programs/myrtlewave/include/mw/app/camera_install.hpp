// Registering the camera class and removing the camera and the program's data: the one-shot
// switches --install-vcam and --uninstall-vcam[-user|-machine], and the tray's install entry.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include "features/elevate.hpp"
#include "mw/os/product_folders.hpp"
#include "mw/vcam/camera_publisher.hpp"

namespace mw::app {

// The same outcomes the start-at-login switch gets from relaunching elevated.
using elevate::ElevationOutcome;
enum class CameraInstallOutcome { Done, Declined, PromptFailed, StillFailing };

// What removing the per-user data achieved.
using UserDataRemoval = os::UserDataRemoval;

// The operations the install commands are made of; tests replace them.
struct CameraInstallServices {
  std::function<std::expected<void, vcam::CameraError>()> register_camera_source;
  std::function<std::expected<void, vcam::CameraError>()> unregister_camera_source;
  std::function<bool()> running_as_administrator;  // the token's integrity level is High
  std::function<ElevationOutcome(std::string_view argument)> relaunch_elevated;
  std::function<UserDataRemoval()> remove_user_data;
  std::function<bool()> remove_machine_data;
};
CameraInstallServices system_install_services();

// Exit status 0 or 1; install wins over machine, machine over user, user over the plain
// uninstall.
int run_camera_install_command(bool install, bool machine, bool user, const CameraInstallServices& services);
CameraInstallOutcome install_camera_elevated(const CameraInstallServices& services);
// None on success, else the (Chinese, English) texts to show.
std::optional<std::pair<std::string, std::string>> install_camera_from_tray(const CameraInstallServices& services);

}  // namespace mw::app
