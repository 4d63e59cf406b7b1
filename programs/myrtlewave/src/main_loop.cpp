// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/app/main_loop.hpp"

#include <csignal>

#include <boost/asio/this_coro.hpp>
#include <fmt/format.h>

#include "features/mirror.hpp"
#include "features/preferences.hpp"
#include "mw/app/language.hpp"
#include "mw/app/log_file.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/select.hpp"
#include "selfcheck_win.hpp"

namespace mw::app {
namespace asio = boost::asio;

MainLoop::MainLoop() {
  auto [failed, failures] = unbounded_channel<TaskFailure>();
  app.task_failures = std::move(failed);
  task_failures = std::move(failures);
  mirror.changes = connection.session_counter;
  // The share's lines go wherever the program's output goes once start-up has set it.
  share = new_link_share(system_link_share_services(
      LoopOutput{[this](std::string_view l) { app.output.out(l); }, [this](std::string_view l) { app.output.err(l); }}));
  // No tray until start-up starts one: the setters work and the command source is closed.
  auto [ui, commands] = new_ui_handle();
  app.ui = std::move(ui);
  tray_commands = std::move(commands);
}

void attach_network(MainLoop& loop, net::NetworkHandle network, LoopEvents events) {
  loop.status = network.status;
  loop.events = std::move(events);
  loop.connection.start(loop.status.get());
  loop.app.network = std::move(network);
  loop.screen_control.start(loop.app, loop.mirror);
}

void handle_status_change(MainLoop& loop, const net::ConnectionStatus& status) {
  // A session that ends may leave keys or a button down on this PC: they go up now.
  const bool release = loop.connection.input_may_be_held && !std::holds_alternative<net::status::Live>(status);
  const bool was_live = loop.connection.was_live;
  loop.connection.on_status_change(loop.app, status, loop.camera.video_arrived());
  if (release) loop.input.release_held_input();
  if (!loop.connection.was_live) loop.speaker.on_not_live();
  // Once per session: the live status is published again for every latency measurement.
  if (!was_live && loop.connection.was_live) loop.workspaces.on_live(loop.app);
  loop.files.on_status(loop.app, status);
}

void refresh_share_ui(MainLoop& loop) {
  const auto& share = *loop.share;
  if (auto text = share_status_text(share, chinese_ui()); text != loop.last_share_text) {
    loop.last_share_text = text;
    ui_set_share_text(loop.app.ui, std::move(text));
  }
  ui_set_viewers(loop.app.ui, viewers_snapshot(share), current_quality(share));
  if (auto code = current_share_link(share); code != loop.last_share_code) {
    loop.last_share_code = code;
    loop.app.ui.update([&](UiState& s) { s.share_code = code; });
    post_to_tray(loop.app.ui, kWmShareChanged);
  }
}

asio::awaitable<void> run_tick(MainLoop& loop) {
  co_await loop.keep_awake.tick(loop.app);
  // After keep-awake, so a release notice becomes a balloon in the same tick.
  for (auto& [title, body] : take_notices()) show_balloon(loop.app.ui, std::move(title), std::move(body));
  tick_link_share(*loop.share);
  refresh_share_ui(loop);
  const bool live = loop.connection.live_flag->load();
  loop.workspaces.tick(loop.app, live);
  if (take_shared_roots_change(loop.app) && live) loop.workspaces.advertise(loop.app);
  // The self-check panel reads the figures from here (keys and gestures store them at once).
  store_status_snapshot(loop.stats);
  // The heartbeat shows the loop alive while something time-critical runs: the display mirror,
  // phone screen input in the last few seconds, or a screen share.
  const std::uint64_t until = screen_input_recent_until.load();
  const bool mirroring = loop.mirror.with_shared([](const MirrorShared& s) { return s.active; });
  if (mirroring || (until != 0 && unix_micros_now() / 1000 < until) || share_is_active(*loop.share))
    loop.app.output.out(fmt::format("  main alive tick={}", ++loop.heartbeat_count));
}

void shut_down(MainLoop& loop, bool announce) {
  if (announce) loop.app.output.out("\nShutting down…");
  // The mirror first (it leaves the extended display); the recording's files are finished
  // before the camera goes away.
  stop_mirror(loop.mirror);
  loop.recording.shut_down(loop.app);
  loop.remote_reach.shut_down(loop.app);
  loop.camera.shut_down(loop.app);
  loop.preview.shut_down();
  loop.keep_awake.shut_down(loop.app);
  loop.focus.shut_down();
  loop.files.shut_down(loop.app);
  loop.screen_control.shut_down();
  loop.workspaces.shut_down();
  // Before the speaker and the output go: the share's threads log through the loop's output.
  shut_down_link_share(*loop.share);
  loop.speaker.shut_down();
  loop.phone_audio.shut_down();
  loop.console_lines.close();
  loop.events.close();
  // Last: the tray removes its icon once everything it could show has stopped.
  release_tray(loop.app.ui);
}

asio::awaitable<int> run_main_loop(MainLoop& loop) {
  auto executor = co_await asio::this_coro::executor;
  Interval tick(executor, std::chrono::seconds(1), MissedTick::Skip);
  SignalSource interrupt(executor, {SIGINT});
  auto status = report_close(loop.status);
  auto focus = report_close(loop.focus.reports);
  auto console = report_close(loop.console_lines);
  auto tray = report_close(loop.tray_commands);
  for (;;) {
    auto input = co_await select(tick, status, focus, loop.events, interrupt, console, loop.task_failures, tray);
    if (!input) fatal("all branches are disabled and there is no else branch");
    switch (input->index()) {
      case 0:
        co_await run_tick(loop);
        break;
      case 1:
        if (auto& s = std::get<1>(*input)) {
          handle_status_change(loop, *s);
        } else {
          shut_down(loop, false);
          co_return 0;
        }
        break;
      case 2:
        if (auto& report = std::get<2>(*input)) loop.focus.on_report(loop.app, loop.connection, *report);
        else loop.focus.on_closed();  // the watch is gone: its source stays off
        break;
      case 3:
        dispatch_network_event(loop, std::get<3>(*input));
        break;
      case 4:
        shut_down(loop, true);
        co_return 0;
      case 5:
        if (auto& line = std::get<5>(*input)) {
          handle_console_line(loop, *line);
          if (loop.console.quit_requested) {
            shut_down(loop, true);
            co_return 0;
          }
        }
        break;  // end of input: the console source stays off
      case 6:
        // The task was reported where it died; what is left of the program stops in order.
        shut_down(loop, true);
        co_return 1;
      case 7:
        if (auto& command = std::get<7>(*input)) {
          if (handle_tray_command(loop, *command)) {
            shut_down(loop, true);
            co_return 0;
          }
        }
        break;  // the tray is gone: its source stays off
    }
  }
}

}  // namespace mw::app
