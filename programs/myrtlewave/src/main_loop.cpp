// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/main_loop.hpp"

#include <csignal>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "mw/app/command_line.hpp"
#include "mw/app/console.hpp"
#include "mw/app/keep_awake.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/app/output.hpp"
#include "mw/app/status_text.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/select.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/conversation_messages.hpp"
#include "mw/protocol/media_messages.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/shell.hpp"

namespace mw::app {
namespace asio = boost::asio;
using namespace net::status;

std::atomic<std::uint64_t> last_phone_input_micros{0};
std::atomic<std::uint64_t> screen_input_recent_until{0};
std::atomic<bool> recording_active{false};

namespace {

std::mutex g_notices_mutex;
std::vector<std::pair<std::string, std::string>> g_notices;

bool is_live(const net::ConnectionStatus& s) { return std::holds_alternative<Live>(s); }

std::string_view on_off(bool on) { return on ? pick_text("on", "开") : pick_text("off", "关"); }

// Features the console can switch, with their labels and the snapshot flag that holds them.
struct FeatureCommand {
  std::string_view word;
  protocol::Feature feature;
  std::string_view english;
  std::string_view chinese;
  bool protocol::FeatureStateSnapshot::*flag;
};
constexpr FeatureCommand kFeatureCommands[] = {
    {"camera", protocol::Feature::Camera, "camera", "摄像头", &protocol::FeatureStateSnapshot::camera_on},
    {"mic", protocol::Feature::Microphone, "mic", "麦克风", &protocol::FeatureStateSnapshot::mic_on},
    {"microphone", protocol::Feature::Microphone, "mic", "麦克风", &protocol::FeatureStateSnapshot::mic_on},
    {"voice", protocol::Feature::Voice, "voice", "语音输入", &protocol::FeatureStateSnapshot::voice_on},
    {"trackpad", protocol::Feature::Trackpad, "trackpad", "触控板", &protocol::FeatureStateSnapshot::trackpad_on},
    {"keyboard", protocol::Feature::Keyboard, "keyboard", "键盘", &protocol::FeatureStateSnapshot::keyboard_on},
};

void say_unavailable(MainLoop& loop, std::string_view what) {
  loop.output.out(fmt::format("  {}: {}", what,
                              pick_text("not available in this build", "此版本中不可用")));
}

void explain_connection(MainLoop& loop) {
  // A copy of the diagnosis, so the report needs nothing of the loop afterwards.
  const net::ConnectionDiagnostics copy = loop.diagnosis.get();
  const RouteVerdict verdict = diagnose_route(copy);
  loop.output.out("");
  loop.output.out(connection_status_report(copy, verdict, chinese_ui()));
}

}  // namespace

void queue_notice(std::string body) {
  std::lock_guard lock(g_notices_mutex);
  g_notices.emplace_back("Myrtlewave", std::move(body));
}

std::vector<std::pair<std::string, std::string>> take_notices() {
  std::lock_guard lock(g_notices_mutex);
  return std::exchange(g_notices, {});
}

LoopOutput console_output() { return LoopOutput{out_line, err_line}; }

bool notify_relay_enabled() {
  auto folder = win::product_folder("APPDATA");
  std::error_code ec;
  return folder && std::filesystem::is_regular_file(*folder / "notify-relay.enabled", ec);
}

// ---- status ------------------------------------------------------------------------------------

void handle_status_change(MainLoop& loop, const net::ConnectionStatus& status) {
  const bool live = is_live(status);
  if (live) {
    loop.input_may_be_held = true;
    loop.in_use_by.reset();
  } else {
    // Held keys would be released here; this build has no input engine.
    loop.input_may_be_held = false;
    if (const auto* in_use = std::get_if<InUse>(&status)) {
      if (loop.in_use_by == in_use->owner) return;
      loop.in_use_by = in_use->owner;
    } else if (loop.in_use_by) {
      return;  // after InUse only a different holder or Live is shown
    }
  }
  if (live != loop.was_live) {
    loop.live_generation->fetch_add(1);
    loop.live_flag->store(live);
  }
  if (!live) {
    loop.ui.update([](UiState& ui) { ui.feature_state.reset(); });
    loop.features.reset();
  }
  loop.was_live = live;

  const bool video = loop.last_video_at.has_value();
  const std::string line = status_line(status, video);
  if (line != loop.last_status_line) {
    loop.output.out(line);
    loop.last_status_line = line;
  }
  if (std::holds_alternative<Offline>(status)) loop.output.out(offline_hint_line());

  const std::string tray = tray_status_text(status, video);
  const net::ConnectionDiagnostics diagnosis = loop.diagnosis.get();
  const RouteVerdict route = diagnose_route(diagnosis);
  std::string verdict = verdict_text(diagnosis, route);
  std::string report = connection_status_report(diagnosis, route, chinese_ui());
  loop.ui.update([&](UiState& ui) {
    ui.status_text = tray;
    ui.verdict = std::move(verdict);
    ui.report = std::move(report);
  });
}

// ---- events ------------------------------------------------------------------------------------

namespace {

struct EventHandler {
  MainLoop& loop;

  void operator()(const net::event::Status& e) const {
    std::optional<std::pair<std::string, std::optional<std::string>>> pair;
    if (const auto* live = std::get_if<Live>(&e.status))
      pair.emplace(live->name, net::streaming_phone(loop.network));
    const bool differs = !pair || !loop.session_pair || pair->first != loop.session_pair->first;
    if (differs) {
      loop.session_pair = std::move(pair);
      loop.session_counter->fetch_add(1);
    }
  }

  void operator()(const net::event::PhonesChanged& e) const {
    if (!loop.options.list && !loop.last_status_line.empty()) return;
    if (e.phones.empty()) {
      loop.output.out(fmt::format("  {}", pick_text("no iPhones found yet…", "还没发现 iPhone…")));
      return;
    }
    for (const auto& phone : e.phones)
      loop.output.out(fmt::format("  {} {}  @ {}:{}", pick_text("found:", "已发现："), phone.name,
                                  phone.host.value_or("(resolving)"), phone.port));
  }

  void operator()(const net::event::Metadata& e) const {
    const auto& m = e.metadata;
    loop.announced_fps = static_cast<std::uint32_t>(std::max<std::int64_t>(m.fps, 0));
    const std::int64_t bps = std::max<std::int64_t>(m.bitrate_bps, 0);
    loop.announced_kbps = static_cast<double>(bps) / 1000.0;
    loop.output.out(fmt::format("  → streaming: {} {}x{} @ {}fps ({} kbps) — claimed by the phone",
                                protocol::video_size_label(m), m.width, m.height, m.fps,
                                m.bitrate_bps / 1000));
    loop.metadata = m;
  }

  void operator()(const net::event::Media& e) const {
    ++loop.media_units;
    const auto now = Clock::now();
    if (!loop.first_media_at) loop.first_media_at = now;
    if (e.kind == protocol::FrameKind::Video) {
      loop.video_bytes += e.data.size();
      loop.last_video_at = now;
    }
    if (loop.recorder) {
      auto& r = loop.recorder->recorder;
      if (e.kind == protocol::FrameKind::Sps) record::set_recording_sps(r, e.data);
      else if (e.kind == protocol::FrameKind::Pps) record::set_recording_pps(r, e.data);
      else record::record_video(r, e.data);
    }
    if (!loop.decoder) {
      if (loop.media_units % 150 == 0)
        loop.output.out(fmt::format("  video: {} NALs received", loop.media_units));
      return;
    }
    vcam::H264Decoder& decoder = *loop.decoder;
    if (vcam::decode_video_unit(decoder, e.data)) {
      if (loop.options.decode_only && decoder.frames % 150 == 0) {
        const auto* p = decoder.latest.get();
        loop.output.out(fmt::format("  decode: {} frames ({}x{})", decoder.frames, p ? p->width : 0,
                                    p ? p->height : 0));
      }
      if (vcam::SharedFrame picture = decoder.latest) {
        vcam::store_latest_frame(*loop.frame_slot, picture);
        if (loop.camera_publisher) {
          auto& publisher = *loop.camera_publisher;
          const std::uint64_t before = publisher.published;
          const std::uint32_t fps =
              loop.metadata ? static_cast<std::uint32_t>(std::clamp<std::int64_t>(loop.metadata->fps, 1, UINT32_MAX))
                            : 30;
          vcam::publish_camera_frame(publisher, *picture, fps);
          if (publisher.published != before && publisher.published % 150 == 0)
            loop.output.out(fmt::format("  vcam: {} frames published ({}x{})", publisher.published,
                                        picture->width, picture->height));
        }
      }
    } else if (loop.media_units % 600 == 0) {
      loop.preview_status = fmt::format("Receiving video… ({} NALs)", loop.media_units);
    }
    if (decoder.frames % 150 == 0 || loop.media_units % 150 == 0) video_diagnostics(now);
  }

  // The periodic video line, the key-frame request while pictures are refused, and the check
  // of what the phone claims to send against what arrives.
  void video_diagnostics(Clock::time_point now) const {
    const vcam::H264Decoder& d = *loop.decoder;
    std::string suffix;
    if (d.frames > 0) {
      suffix = d.refused > d.refused_before_first
                   ? fmt::format("  ({} refused since the first frame)", d.refused - d.refused_before_first)
                   : fmt::format("  ({} refused before the first frame)", d.refused_before_first);
    }
    const std::uint64_t refusals = d.refused > d.refused_before_first ? d.refused - d.refused_before_first : 0;
    if (refusals > loop.refusals_reported) {
      loop.refusals_reported = refusals;
      if (now - loop.keyframe_asked_at >= std::chrono::seconds(2)) {
        loop.keyframe_asked_at = now;
        net::send_to_phone(loop.network, protocol::encode_empty_frame(protocol::FrameKind::RequestKeyframe));
        loop.output.out(fmt::format("     asking the phone for a keyframe ({} refusals so far)", refusals));
      }
    }
    const std::string tail = d.last_error ? fmt::format("  last: {}", *d.last_error) : suffix;
    const std::string types = d.frames == 0 ? fmt::format("  nal types: [{}]", vcam::nal_types_text(d)) : "";
    loop.output.out(fmt::format("  video: {} decoded / {} received ({}x{}){}{}", d.frames, loop.media_units,
                                d.width, d.height, tail, types));
    if (loop.announced_fps && loop.announced_kbps && loop.first_media_at) {
      const double elapsed =
          std::max(0.001, std::chrono::duration<double>(now - *loop.first_media_at).count());
      const double units = static_cast<double>(loop.media_units);
      if (auto verdict = measured_rate_verdict(*loop.announced_fps, *loop.announced_kbps, units / elapsed,
                                               static_cast<double>(loop.video_bytes) * 8 / 1000 / elapsed,
                                               elapsed, loop.media_units)) {
        loop.output.out(fmt::format("     ⚠ {}", *verdict));
        loop.output.out("       the phone is not sending what it says. This is an encoder or");
        loop.output.out("       transport fault on the phone, not something the receiver can fix.");
      }
    }
  }

  void operator()(const net::event::Audio& e) const {
    ++loop.audio_packets;
    if (loop.audio_packets % 100 == 0)
      loop.output.out(fmt::format("  audio packets received: {}", loop.audio_packets));
    if (loop.recorder) {
      const auto& packet = e.packet;
      const auto samples = recording_samples(loop.recorder->opus, packet);
      if (!samples.empty()) {
        const auto rate = packet.sample_rate > 0
                              ? static_cast<std::uint32_t>(std::min<std::int64_t>(packet.sample_rate, UINT32_MAX))
                              : 48000u;
        const auto channels = packet.channels > 0
                                  ? static_cast<std::uint16_t>(std::min<std::int64_t>(packet.channels, 65535))
                                  : std::uint16_t{1};
        record::record_audio(loop.recorder->recorder, samples, rate, channels);
      }
    }
  }

  void operator()(const net::event::Touch&) const {
    last_phone_input_micros.store(unix_micros_now());
    ++loop.touch_events;
    if (loop.touch_events % 30 == 0)
      loop.output.out(fmt::format("  touch events received: {}", loop.touch_events));
  }

  void operator()(const net::event::Key&) const {
    last_phone_input_micros.store(unix_micros_now());
    ++loop.key_events;
    const auto now = Clock::now();
    if (now - loop.key_logged_at > std::chrono::seconds(2)) {
      loop.key_logged_at = now;
      loop.output.out(fmt::format("  key events received: {}", loop.key_events));
    }
  }

  void operator()(const net::event::FeatureState& e) const {
    loop.ui.update([&](UiState& ui) { ui.feature_state = e.state; });
    loop.features = e.state;
  }

  void operator()(const net::event::RoundTrip& e) const {
    const auto now = Clock::now();
    if (e.ms >= 500 && now - loop.latency_logged_at > std::chrono::seconds(5)) {
      loop.latency_logged_at = now;
      loop.output.out(fmt::format("  latency spike: {} ms", e.ms));
    }
  }

  void operator()(const net::event::Notification& e) const {
    if (!notify_relay_enabled()) return;
    net::send_to_phone(loop.network, protocol::encode_notification(e.notification));
    loop.output.out(fmt::format("  notify: {} → {}",
                                pick_text("relayed a notification", "已转发通知"), e.notification.app));
  }

  void operator()(const net::event::Conversation& e) const {
    const auto& messages = e.snapshot.messages;
    std::string last;
    if (!messages.empty())
      last = fmt::format(" — {}: {}", messages.back().role, messages.back().content);
    loop.output.out(fmt::format("  {} ({} {}){}", pick_text("AI conversation", "AI 对话"),
                                messages.size(), pick_text("messages", "条消息"), last));
  }

  // The phone's requests (apps, windows, files, clipboard, commands, screen control, tools,
  // workspaces) need features this build does not have; they are dropped.
  template <typename E>
  void operator()(const E&) const {}
};

}  // namespace

void dispatch_network_event(MainLoop& loop, const net::NetworkEvent& event) {
  std::visit(EventHandler{loop}, event);
}

// ---- console -----------------------------------------------------------------------------------

void handle_console_line(MainLoop& loop, std::string_view line) {
  const ConsoleLine parsed = parse_console_line(line);
  if (const auto* ai = std::get_if<console::Ai>(&parsed)) {
    if (ai->message.empty()) {
      loop.output.out(fmt::format("  {}", pick_text("usage: ai <message>", "用法：ai <内容>")));
    } else {
      net::send_to_phone(loop.network,
                         protocol::encode_conversation_append({"user", ai->message}));
      loop.output.out(fmt::format("  → {}", pick_text("added to the AI conversation", "已加入 AI 对话")));
    }
  } else if (const auto* bad = std::get_if<console::BadState>(&parsed)) {
    loop.output.out(fmt::format("  {} '{}' {}", pick_text("unknown state", "未知状态"), bad->argument,
                                pick_text("(use on/off)", "（用 on / off）")));
  } else if (const auto* cmd = std::get_if<console::Command>(&parsed)) {
    const std::string& w = cmd->word;
    const FeatureCommand* feature = nullptr;
    for (const auto& f : kFeatureCommands)
      if (f.word == w) feature = &f;
    if (w == "help" || w == "?") {
      std::string help = console_help_text();
      if (help.ends_with('\n')) help.pop_back();
      loop.output.out(help);
    } else if (w == "quit" || w == "exit") {
      loop.quit_requested = true;
    } else if (feature) {
      const bool current = loop.features ? (*loop.features).*(feature->flag) : false;
      const bool next = cmd->state.value_or(!current);
      net::set_feature(loop.network, feature->feature, next);
      loop.output.out(fmt::format("  → {} {}", pick_text(feature->english, feature->chinese), on_off(next)));
    } else if (w == "switch-camera" || w == "flip-camera") {
      net::switch_camera(loop.network);
      loop.output.out(fmt::format("  → {}", pick_text("switching camera", "正在切换摄像头")));
    } else if (w == "clipboard" || w == "send-clipboard") {
      say_unavailable(loop, w);
    } else if (w == "record") {
      if (loop.recorder) {
        Recording running = std::move(*loop.recorder);
        loop.recorder.reset();
        (void)stop_recording(std::move(running));
      } else if (loop.metadata) {
        loop.recorder = begin_recording(loop.metadata->width, loop.metadata->height, loop.metadata->fps);
      } else {
        loop.output.out(fmt::format("  {}", pick_text("not connected yet — nothing to record",
                                                      "还没连上手机，没什么可录的")));
      }
    } else if (w == "keep-awake" || w == "keepawake") {
      // The tick applies the new wish within a second.
      const bool on = switch_keep_awake(cmd->state);
      loop.output.out(fmt::format("  {} {}", pick_text("Keep awake:", "保持唤醒："), on_off(on)));
    } else if (w == "autostart" || w == "mute-pc" || w == "speaker-mute") {
      say_unavailable(loop, w);
    } else if (w == "doctor") {
      explain_connection(loop);
    } else if (w == "stats") {
      // The running totals (video units count SPS and PPS too); the periodic lines only show
      // every 150th unit or 100th packet.
      loop.output.out(fmt::format(
          "  {} {} video units ({} bytes), {} audio packets, {} touch events, {} key events",
          pick_text("received so far:", "已接收："), loop.media_units, loop.video_bytes,
          loop.audio_packets, loop.touch_events, loop.key_events));
    } else {
      loop.output.out(fmt::format("  {} '{}' — {}", pick_text("unknown command", "未知命令"), w,
                                  pick_text("type `help`", "输入 help 查看帮助")));
    }
  }
  const bool recording = loop.recorder.has_value();
  loop.ui.update([recording](UiState& ui) { ui.recording = recording; });
  recording_active.store(recording);
}

// ---- recording ---------------------------------------------------------------------------------

std::filesystem::path videos_folder() {
  const std::string profile = win::get_environment_variable("USERPROFILE").value_or(".");
  return std::filesystem::path(profile) / "Videos" / win::kProductFolderName;
}

std::optional<Recording> begin_recording(std::int64_t width, std::int64_t height, std::int64_t fps) {
  const auto seconds = std::max<std::int64_t>(
      0, std::chrono::duration_cast<std::chrono::seconds>(WallClock::now().time_since_epoch()).count());
  auto one_or_more = [](std::int64_t v) {
    return static_cast<std::uint32_t>(std::clamp<std::int64_t>(v, 1, UINT32_MAX));
  };
  auto started = record::start_recording(videos_folder(), fmt::format("recording-{}", seconds),
                                         one_or_more(width), one_or_more(height), one_or_more(fps));
  if (!started) {
    out_line(fmt::format("  {} {}", pick_text("recording failed to start:", "录制启动失败："),
                         started.error().message()));
    return std::nullopt;
  }
  out_line(fmt::format("  ● {} → {}", pick_text("recording", "录制中"), started->mp4_path().string()));
  Recording recording{std::move(*started), std::nullopt};
  if (auto opus = record::make_opus_decoder(48000, 1)) recording.opus.emplace(std::move(*opus));
  return recording;
}

std::optional<std::filesystem::path> stop_recording(Recording recording) {
  const std::filesystem::path mp4 = recording.recorder.mp4_path();
  const record::FinishResult done = record::finish_recording(std::move(recording.recorder));
  if (!done.video) {
    out_line(fmt::format("  {} {}", pick_text("recording stopped with no video frames:", "录制结束，但没有视频帧："),
                         mp4.string()));
    return std::nullopt;
  }
  out_line(fmt::format("  ■ {} {}", pick_text("recording saved:", "录制已保存："), mp4.string()));
  // Explorer opens the saved file. The path goes in quotes: Explorer splits its parameters at
  // commas, and a profile folder may hold one. What the shell answers changes nothing here.
  win::shell_execute(nullptr, u"open", u"explorer.exe", u"\"" + utf8_to_utf16_lossy(mp4.string()) + u"\"",
                     u"", win::sw_shownormal);
  return mp4;
}

std::vector<std::int16_t> recording_samples(std::optional<record::OpusDecoder>& opus,
                                            const protocol::AudioPacket& packet) {
  if (packet.codec == "opus") return opus ? opus->decode(packet.opus_data) : std::vector<std::int16_t>{};
  return record::pcm16_samples(packet.opus_data);
}

// ---- tick --------------------------------------------------------------------------------------

void run_tick(MainLoop& loop) {
  apply_keep_awake(loop.output);
  // After keep-awake, so a release notice becomes a balloon in the same tick.
  for (auto& [title, body] : take_notices())
    loop.ui.update([&](UiState& ui) { ui.pending_balloon.emplace(std::move(title), std::move(body)); });
  // Shared folders changed: the tools would be advertised again; this build has none.
  const std::uint64_t until = screen_input_recent_until.load();
  if (until != 0 && unix_micros_now() / 1000 < until)
    loop.output.out(fmt::format("  main alive tick={}", ++loop.heartbeat_count));
}

// ---- loop --------------------------------------------------------------------------------------

void shut_down(MainLoop& loop, bool announce) {
  if (announce) loop.output.out("\nShutting down…");
  // The recording's files are finished before the camera goes away.
  if (loop.recorder) {
    Recording running = std::move(*loop.recorder);
    loop.recorder.reset();
    (void)stop_recording(std::move(running));
    recording_active.store(false);
  }
  if (loop.camera_publisher) {
    loop.output.out(fmt::format("  vcam: stopping (published {} frames)", loop.camera_publisher->published));
    loop.camera_publisher.reset();
  }
  // Mirror, preview and rendezvous are not part of this build.
  loop.console_lines.close();
  loop.events.close();
}

asio::awaitable<void> run_main_loop(MainLoop& loop) {
  auto executor = co_await asio::this_coro::executor;
  Interval tick(executor, std::chrono::seconds(1), MissedTick::Skip);
  SignalSource interrupt(executor, {SIGINT});
  auto status = report_close(loop.status);
  auto console = report_close(loop.console_lines);
  for (;;) {
    auto input = co_await select(tick, status, loop.events, interrupt, console);
    if (!input) fatal("all branches are disabled and there is no else branch");
    switch (input->index()) {
      case 0:
        run_tick(loop);
        break;
      case 1:
        if (auto& s = std::get<1>(*input)) {
          handle_status_change(loop, *s);
        } else {
          shut_down(loop, false);
          co_return;
        }
        break;
      case 2:
        if (auto& e = std::get<2>(*input)) dispatch_network_event(loop, *e);
        break;  // a receiver that fell behind just goes on
      case 3:
        shut_down(loop, true);
        co_return;
      case 4:
        if (auto& line = std::get<4>(*input)) {
          handle_console_line(loop, *line);
          if (loop.quit_requested) {
            shut_down(loop, true);
            co_return;
          }
        }
        break;  // end of input: the console source stays off
    }
  }
}

}  // namespace mw::app
