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
    // No decoder in this build: units are counted and dropped.
    if (loop.media_units % 150 == 0)
      loop.output.out(fmt::format("  video: {} NALs received", loop.media_units));
  }

  void operator()(const net::event::Audio&) const {
    ++loop.audio_packets;
    if (loop.audio_packets % 100 == 0)
      loop.output.out(fmt::format("  audio packets received: {}", loop.audio_packets));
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
      if (!loop.metadata)
        loop.output.out(fmt::format("  {}", pick_text("not connected yet — nothing to record",
                                                      "还没连上手机，没什么可录的")));
      else
        say_unavailable(loop, w);
    } else if (w == "autostart" || w == "keep-awake" || w == "keepawake" || w == "mute-pc" ||
               w == "speaker-mute") {
      say_unavailable(loop, w);
    } else if (w == "doctor") {
      explain_connection(loop);
    } else {
      loop.output.out(fmt::format("  {} '{}' — {}", pick_text("unknown command", "未知命令"), w,
                                  pick_text("type `help`", "输入 help 查看帮助")));
    }
  }
  loop.ui.update([](UiState& ui) { ui.recording = false; });
  recording_active.store(false);
}

// ---- tick --------------------------------------------------------------------------------------

void run_tick(MainLoop& loop) {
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
  // Mirror, recording, preview, rendezvous and camera are not part of this build.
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
