#include "mw/app/camera_install.hpp"

#include <filesystem>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/app/output.hpp"
#include "mw/os/product_folders.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/win/environment.hpp"

namespace mw::app {

namespace {

void err_text(std::string_view english, std::string_view chinese) {
  err_line(fmt::format("  {}", pick_text(english, chinese)));
}

constexpr std::string_view kRemovedEn = "Removed cleanly.";
constexpr std::string_view kRemovedZh = "已清理干净。";

}  // namespace

CameraInstallServices system_install_services() {
  return CameraInstallServices{
      [] { return vcam::register_camera_source(); },
      [] { return vcam::unregister_camera_source(); },
      [] { return elevate::token_integrity_level() == elevate::IntegrityLevel::High; },
      [](std::string_view argument) { return elevate::relaunch_elevated(argument); },
      [] { return os::remove_user_data(); },
      [] { return os::remove_machine_data(); },
  };
}

int run_camera_install_command(bool install, bool machine, bool user, const CameraInstallServices& s) {
  if (install) {
    if (s.register_camera_source()) return 0;
    if (s.running_as_administrator()) {
      auto again = s.register_camera_source();
      const std::string detail = again ? "-" : vcam::camera_error_advice(again.error());
      err_line(fmt::format("  {} {}",
                           pick_text("registration failed, and this was already running as administrator.",
                                     "注册失败，且已在管理员权限下运行。"),
                           detail));
      return 1;
    }
    switch (s.relaunch_elevated("--install-vcam")) {
      case ElevationOutcome::Started: return 0;
      case ElevationOutcome::Declined:
        err_text("cancelled — the camera was not registered.", "已取消 — 摄像头没有注册。");
        return 1;
      case ElevationOutcome::Failed:
        err_text("could not raise the administrator prompt (a policy may be blocking it).",
                 "无法弹出管理员提示（可能被系统策略阻止）。");
        return 1;
    }
    return 1;
  }
  if (machine) {
    const bool unregistered = s.unregister_camera_source().has_value();
    const bool removed = s.remove_machine_data();
    if (unregistered && removed) {
      out_line(fmt::format("  {}", pick_text(kRemovedEn, kRemovedZh)));
      return 0;
    }
    err_text("machine-wide cleanup failed (the COM registration or the ring file).",
             "机器级清理失败（COM 注册或 ring 文件）。");
    return 1;
  }
  if (user) {
    if (s.remove_user_data().all()) {
      out_line(fmt::format("  {}", pick_text(kRemovedEn, kRemovedZh)));
      return 0;
    }
    err_text("Some parts could not be removed.", "部分清理失败。");
    return 1;
  }
  (void)s.remove_user_data();
  const bool unregistered = s.unregister_camera_source().has_value();
  const bool removed = s.remove_machine_data();
  if (unregistered && removed) {
    out_line(fmt::format("  {}", pick_text(kRemovedEn, kRemovedZh)));
    return 0;
  }
  if (s.running_as_administrator()) {
    err_text("Some parts could not be removed, and this was already running as administrator.",
             "部分清理失败，且已在管理员权限下运行。");
    return 1;
  }
  if (s.relaunch_elevated("--uninstall-vcam") == ElevationOutcome::Started) {
    out_line(fmt::format("  {}", pick_text(kRemovedEn, kRemovedZh)));
    return 0;
  }
  err_text("Some parts could not be removed. Run it once more as administrator.",
           "部分清理失败。请以管理员身份再运行一次。");
  return 1;
}

CameraInstallOutcome install_camera_elevated(const CameraInstallServices& s) {
  if (s.register_camera_source()) return CameraInstallOutcome::Done;
  if (s.running_as_administrator()) return CameraInstallOutcome::StillFailing;
  switch (s.relaunch_elevated("--install-vcam")) {
    case ElevationOutcome::Started: return CameraInstallOutcome::Done;
    case ElevationOutcome::Declined: return CameraInstallOutcome::Declined;
    case ElevationOutcome::Failed: return CameraInstallOutcome::PromptFailed;
  }
  return CameraInstallOutcome::PromptFailed;
}

std::optional<std::pair<std::string, std::string>> install_camera_from_tray(const CameraInstallServices& s) {
  switch (install_camera_elevated(s)) {
    case CameraInstallOutcome::Done: return std::nullopt;
    case CameraInstallOutcome::Declined:
      return std::pair<std::string, std::string>{
          "你取消了管理员提示，所以虚拟摄像头还没有安装。需要时再点这里。",
          "You declined the administrator prompt, so the virtual camera is not installed. This row will be "
          "here when you want it."};
    case CameraInstallOutcome::PromptFailed:
      return std::pair<std::string, std::string>{
          "这台电脑不允许弹出管理员提示（可能是组策略）。请让管理员运行一次 myrtlewave.exe --install-vcam。",
          "This PC will not show an administrator prompt (a group policy may block it). Ask an administrator "
          "to run myrtlewave.exe --install-vcam once."};
    case CameraInstallOutcome::StillFailing:
      return std::pair<std::string, std::string>{"已经在管理员权限下运行，但注册仍然失败。",
                                                 "Already running as administrator, and the registration still failed."};
  }
  return std::nullopt;
}

}  // namespace mw::app
