#include "features/tray_commands.hpp"

#include <fmt/format.h>

#include "features/keep_awake.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/link_lines/control_lines.hpp"
#include "mw/link_lines/host_lines.hpp"
#include "mw/win/message_box.hpp"

namespace mw::app {
namespace {

void send(TrayWindowContext& c, TrayCommand command) {
  // The main loop may be gone already; the command is then dropped.
  (void)c.commands.send(std::move(command));
}

void say(TrayWindowContext& c, std::string_view chinese, std::string_view english) {
  c.output.out(fmt::format("  {}", chinese_ui() ? chinese : english));
}

// A row whose service the tray context lacks. The program's tray gets every service
// (system_tray_services); a context built with one left out still answers the click.
template <typename F, typename... Args>
void call_or_unavailable(TrayWindowContext& c, const F& f, std::string_view name, Args&&... args) {
  if (f) {
    f(std::forward<Args>(args)...);
    return;
  }
  c.output.out(fmt::format("  {}: {}", name, pick_text("unavailable", "不可用")));
}

void show_status_report(TrayWindowContext& c, void* window) {
  const std::string report = clone_locked_text(c.ui);
  (void)win::message_box(static_cast<win::HWND>(window), utf8_to_utf16_lossy(report), u"Myrtlewave", win::mb_ok | win::mb_iconinformation);
}

void install_camera(TrayWindowContext& c) {
  if (!c.services.install_camera) return;
  switch (c.services.install_camera()) {
    case CameraInstallOutcome::Done:
      // English in both languages: it is the line the registration's own output continues.
      c.output.out("  administrator prompt accepted - confirming the registration");
      break;
    case CameraInstallOutcome::Declined:
      say(c, "你取消了管理员提示，所以虚拟摄像头还没有安装。需要时再点这里。",
          "You declined the administrator prompt, so the virtual camera is not installed. This row will be here "
          "when you want it.");
      break;
    case CameraInstallOutcome::PromptFailed:
      say(c, "这台电脑不允许弹出管理员提示（可能是组策略）。请让管理员运行一次 myrtlewave.exe --install-vcam。",
          "This PC will not show an administrator prompt (a group policy may block it). Ask an administrator to run "
          "myrtlewave.exe --install-vcam once.");
      break;
    case CameraInstallOutcome::StillFailing:
      say(c, "已经在管理员权限下运行，但注册仍然失败。", "Already running as administrator, and the registration still failed.");
      break;
  }
}

void switch_notify_relay(TrayWindowContext& c) {
  const bool was_on = c.services.notify_relay_enabled && c.services.notify_relay_enabled();
  if (c.services.set_notify_relay_enabled) c.services.set_notify_relay_enabled(!was_on);
  if (was_on) {
    say(c, "通知中继已关闭。", "Notification relay is off.");
  } else {
    if (c.services.start_notify_relay) c.services.start_notify_relay();
    say(c, "通知中继已开启 — 之后会弹一次 Windows 的通知权限确认。",
        "Notification relay is on — Windows will ask once for notification access.");
  }
}

void switch_keep_awake_from_tray(TrayWindowContext& c) {
  const bool now_on = switch_keep_awake(std::nullopt);
  if (now_on)
    say(c, "已保持唤醒（仅防空闲休眠；合盖仍会睡；电量低于 20% 自动停止）",
        "Keeping this PC awake (idle sleep only; the lid still sleeps; auto-releases below 20% battery).");
  else
    say(c, "已恢复自动休眠", "Automatic sleep restored.");
}

void set_feature(TrayWindowContext& c, const MenuSnapshot& snap, protocol::Feature feature,
                 bool protocol::FeatureStateSnapshot::*flag) {
  const bool on = snap.ui.phone_features ? !((*snap.ui.phone_features).*flag) : true;
  send(c, tray::SetFeature{feature, on});
}

void choose_workspace(TrayWindowContext& c, WorkspaceChoice choice) {
  call_or_unavailable(c, c.services.queue_workspace_choice, "workspaces", choice);
}

}  // namespace

std::string format_viewer_decision(const ViewerEntry& viewer) {
  return link_lines::viewer_decision_line(viewer.id, !viewer.may_control);
}

void dispatch_tray_choice(std::uint16_t id, const MenuSnapshot& snap, void* window, TrayWindowContext& c) {
  using protocol::Feature;
  using Flags = protocol::FeatureStateSnapshot;
  switch (id) {
    case 100: return set_feature(c, snap, Feature::Camera, &Flags::camera_on);
    case 101: return set_feature(c, snap, Feature::Microphone, &Flags::mic_on);
    case 102: return set_feature(c, snap, Feature::Trackpad, &Flags::trackpad_on);
    case 103: return set_feature(c, snap, Feature::Keyboard, &Flags::keyboard_on);
    case 110: return send(c, tray::ToggleRecording{});
    case 111: return send(c, tray::SendClipboard{});
    case 112: return send(c, tray::ShowLastReceivedFile{});
    case 113: return send(c, tray::TogglePreview{});
    case 114: return send(c, tray::Reconnect{});
    case 115: return send(c, tray::Disconnect{});
    case 116: return send(c, tray::ToggleAutostart{});
    case 117: return send(c, tray::Quit{});
    case 118: return show_status_report(c, window);
    case 119: return send(c, tray::SwitchCamera{});
    case 121: return install_camera(c);
    case 122: return switch_notify_relay(c);
    case 123: return call_or_unavailable(c, c.services.show_wizard, "setup");
    case 124: return call_or_unavailable(c, c.services.show_settings, "settings");
    case 125: return call_or_unavailable(c, c.services.show_selfcheck, "self-check");
    case 128: return send(c, tray::ToggleVirtualCamera{});
    case 129: return send(c, tray::TogglePhoneMicPlayback{});
    case 130: return send(c, tray::StopRemoteControl{});
    case 131: return call_or_unavailable(c, c.services.show_shared_folders, "shared folders", window);
    case 132: return call_or_unavailable(c, c.services.show_phone_app_window, "phone app");
    case 133: return switch_keep_awake_from_tray(c);
    case 135: return choose_workspace(c, OpenPicker{});
    case 136: return choose_workspace(c, UsePersonalFolder{});
    case 137: return call_or_unavailable(c, c.services.spawn_update_check, "update");
    case 138: return send(c, tray::ShareScreen{});
    case 139: return send(c, tray::ShowShareCode{});
    case 142: return send(c, tray::HostControlLine{link_lines::write_quality_line(link_lines::QualityTier::Clear)});
    case 143: return send(c, tray::HostControlLine{link_lines::write_quality_line(link_lines::QualityTier::Auto)});
    case 144: return send(c, tray::HostControlLine{link_lines::write_quality_line(link_lines::QualityTier::Smooth)});
    default: break;
  }
  if (id >= 200 && id < 220) {
    const std::size_t i = id - 200u;
    if (i < snap.workspaces.size()) choose_workspace(c, SelectWorkspace{snap.workspaces[i].id});
  } else if (id >= 340 && id < 348) {
    const std::size_t i = id - 340u;
    if (i < snap.ui.viewers.size()) send(c, tray::HostControlLine{format_viewer_decision(snap.ui.viewers[i])});
  } else if (id >= 360 && id < 368) {
    const std::size_t i = id - 360u;
    if (i < snap.ui.viewers.size()) send(c, tray::HostControlLine{fmt::format("kick {}", snap.ui.viewers[i].id)});
  }
}

}  // namespace mw::app
