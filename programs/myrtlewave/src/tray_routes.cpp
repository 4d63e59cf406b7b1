// The tray's commands, run by the main loop one at a time to their end. Like the event routes
// there is no catch-all: a new TrayCommand does not compile until it has a row here.
#include <fmt/format.h>

#include <tuple>

#include "features/desktop.hpp"
#include "features/elevate.hpp"
#include "features/mirror.hpp"
#include "features/preferences.hpp"
#include "mw/app/language.hpp"
#include "mw/app/main_loop.hpp"
#include "mw/base/text.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/os/system_commands.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/vcam/camera_publisher.hpp"

namespace mw::app {
namespace {

std::string_view on_off_text(bool on) { return on ? pick_text("on", "开") : pick_text("off", "关"); }

struct TrayRoutes {
  MainLoop& loop;
  AppContext& app = loop.app;
  bool quit = false;

  void say(std::string_view english, std::string_view chinese) const {
    app.output.out(fmt::format("  {}", pick_text(english, chinese)));
  }

  void operator()(const tray::SwitchCamera&) const { loop.connection.switch_camera(app); }
  void operator()(const tray::SetFeature& c) const { net::set_feature(app.network, c.feature, c.on); }
  void operator()(const tray::ToggleRecording&) const {
    auto& rec = loop.recording;
    if (rec.recorder) {
      Recording running = std::move(*rec.recorder);
      rec.recorder.reset();
      if (auto path = stop_recording(app.output, std::move(running))) {
        const auto name = path->filename().u8string();
        std::string body(name.begin(), name.end());
        if (!is_valid_utf8(body)) body.clear();
        show_balloon(app.ui, std::string(pick_text("Recording saved", "录制完成")), std::move(body));
      }
    } else if (const auto& m = loop.camera.metadata) {
      rec.recorder = begin_recording(app.output, m->width, m->height, m->fps);
    }
    rec.publish_state(app);
  }
  void operator()(const tray::SendClipboard&) const { send_clipboard_to_phone(app); }
  void operator()(const tray::ShowLastReceivedFile&) const {
    if (const auto& path = loop.files.last_received_file)
      os::show_in_explorer(*path);
    else
      say("no file received yet", "还没有收到过文件");
  }
  void operator()(const tray::TogglePreview&) const { loop.preview.toggle(app); }
  void operator()(const tray::Reconnect&) const { loop.connection.reconnect(app); }
  void operator()(const tray::Disconnect&) const { net::disconnect(app.network); }
  void operator()(const tray::ToggleAutostart&) const {
    const bool old = os::autostart_enabled();
    const bool ok = elevate::set_logon_task_elevated(!old);
    ui_set_autostart(app.ui, os::autostart_enabled());
    app.output.out(fmt::format("  {} {} ({})", pick_text("autostart", "开机自启动"), on_off_text(!old),
                               ok ? pick_text("ok", "成功") : pick_text("failed", "失败")));
  }
  void operator()(const tray::ToggleVirtualCamera&) const {
    bool old = false;
    (void)update_devices([&](Devices& d) {
      old = d.vcam;
      d.vcam = !old;
    });
    std::optional<vcam::CameraPublisher> next;
    if (!old) next = vcam::report_camera_status(loop.camera.platform, vcam::default_console(chinese_ui()));
    loop.camera.publisher.reset();
    loop.camera.publisher = std::move(next);
    const bool on = loop.camera.publisher.has_value();
    ui_set_vcam_on(app.ui, on);
    app.output.out(fmt::format("  {} {}", pick_text("virtual camera", "虚拟摄像头"), on_off_text(on)));
  }
  void operator()(const tray::TogglePhoneMicPlayback&) const {
    bool old = false;
    (void)update_devices([&](Devices& d) {
      old = d.pc_audio;
      d.pc_audio = !old;
    });
    loop.phone_audio.set_playback(!old);
    ui_set_phone_mic_playback(app.ui, !old);
    app.output.out(fmt::format("  {} {}", pick_text("play phone mic here", "播放手机麦克风"), on_off_text(!old)));
  }
  void operator()(const tray::SystemResumed&) const {
    app.output.out("  system resumed — reconnecting");
    loop.connection.reconnect(app);
    const auto [active, extended, max_edge] = loop.mirror.with_shared(
        [](const MirrorShared& s) { return std::tuple{s.active, s.extended, s.max_edge}; });
    if (active) {
      app.output.out("  mirror: rebuilding capture after resume");
      start_mirror_thread(loop.mirror, extended, max_edge, app.output);
    }
    loop.speaker.on_resume(app.network);
  }
  void operator()(const tray::SessionLocked&) const {
    if (loop.locked) return;
    loop.locked = true;
    screen_input_recent_until.store(0);
    say("computer locked: remote input paused until unlock", "电脑已锁屏：手机输入暂停，解锁后自动恢复");
  }
  void operator()(const tray::SessionUnlocked&) const {
    if (!loop.locked) return;
    loop.locked = false;
    say("computer unlocked: remote input resumed", "电脑已解锁：手机输入已恢复");
  }
  void operator()(const tray::StopRemoteControl&) const {
    protocol::ScreenInfo info;
    info.status = protocol::ScreenInfoStatus::NoWindow;
    net::send_to_phone(app.network, protocol::encode_screen_info(info));
    stop_mirror(loop.mirror);
    screen_input_recent_until.store(0);
    say("stopped remote control", "已停止手机操作");
  }
  void operator()(const tray::ShareScreen&) const {
    const bool was_active = share_is_active(*loop.share);
    start_link_share(*loop.share);  // a stop when a share is active; `busy` guards both
    share_tail(!was_active && share_is_active(*loop.share));
  }
  void operator()(const tray::StopSharing&) const {
    if (share_is_active(*loop.share)) stop_link_share(*loop.share, std::nullopt);
    share_tail(false);
  }
  void share_tail(bool opened) const {
    refresh_share_ui(loop);
    if (opened) request_share_window(app.ui);
    app.output.out(fmt::format("  [link] {}", share_status_text(*loop.share, chinese_ui())));
  }
  void operator()(const tray::HostControlLine& c) const {
    if (write_host_control_line(*loop.share, c.line))
      app.output.out(fmt::format("  [link] ctl: {}", c.line));
    else
      say("the share has ended; the control never reached the host", "共享已经结束，这个控制没有送到 host");
    ui_set_viewers(app.ui, viewers_snapshot(*loop.share), current_quality(*loop.share));
  }
  void operator()(const tray::ShowShareCode&) const {
    // Only a share with a link has a code to show; before that the row does nothing.
    const ShareCodeState code = current_share_link(*loop.share);
    const auto* sharing = std::get_if<Sharing>(&code);
    if (!sharing || !sharing->link) return;
    request_share_window(app.ui);
    say("showing the QR code", "已显示二维码");
  }
  void operator()(const tray::Quit&) { quit = true; }
};

}  // namespace

bool handle_tray_command(MainLoop& loop, const TrayCommand& command) {
  TrayRoutes routes{loop};
  std::visit(routes, command);
  return routes.quit;
}

}  // namespace mw::app
