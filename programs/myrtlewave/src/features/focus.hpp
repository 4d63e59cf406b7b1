// The focus watch: while a phone is live, a thread of its own asks every so often whether the
// keyboard focus on this PC is in something that takes text, and the main loop forwards each
// answer to the phone as FocusState, so the phone can offer its keyboard when typing makes sense.
//
// Each answer carries the live generation the thread read before it asked. A session that ends
// (or a new one that begins) moves the generation, so an answer that was on its way while the
// phone changed is dropped rather than told to the wrong session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string_view>
#include <thread>

#include "features/connection.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/channel.hpp"
#include "mw/os/windows.hpp"
#include "mw/protocol/screen_messages.hpp"

namespace mw::app {

inline constexpr std::string_view kFocusWatchThreadName = "myrtlewave-focus-watch";

struct FocusReport {
  std::uint64_t generation = 0;  // live_generation as the thread read it before asking
  protocol::FocusState state;
  bool operator==(const FocusReport&) const = default;
};

// Empty until the thread's first report.
using FocusReports = WatchReceiver<std::optional<FocusReport>>;
using FocusReportSender = WatchSender<std::optional<FocusReport>>;

struct FocusWatchConfig {
  // Where the focus is; the default asks UI Automation.
  std::function<os::TriState()> focused_text_input_state;
  // Between two looks while live, and between two looks at the live flag while not live.
  std::chrono::milliseconds period{800};
  std::chrono::milliseconds idle_poll{100};
};
FocusWatchConfig system_focus_watch_config();

// Yes: in a text input; No: known not to be; Undecided: not known.
protocol::FocusState focus_state_of(os::TriState state);

// The cells the thread shares with the loop, as the connection keeps them.
struct LiveCells {
  std::shared_ptr<std::atomic<bool>> flag;
  std::shared_ptr<std::atomic<std::uint64_t>> generation;
};

// The thread's body: runs until `stop` is requested. While live it publishes one report per
// period, also when nothing changed (the loop is woken each time); a report is published only
// when the phone is still live in the generation it was asked for.
void run_focus_watch(std::stop_token stop, LiveCells live, FocusReportSender reports, FocusWatchConfig config);

struct FocusFeature {
  FocusFeature();

  // Source 2 of the loop: the thread's latest report. Closed until start() runs.
  FocusReports reports;
  // The source's switch: on once the thread runs, off for good when its channel closes.
  bool on = false;
  // Owned and stopped at shutdown, so nothing of the watch outlives the loop.
  std::jthread thread;

  // Start-up: the watch channel and the thread. A thread that cannot start leaves the source
  // off and says so on standard error.
  void start(AppContext& app, const ConnectionFeature& connection, FocusWatchConfig config);
  // Source: a new report (or none yet). Sends it to the phone when it belongs to the live session.
  void on_report(AppContext& app, const ConnectionFeature& connection, const std::optional<FocusReport>& report);
  // Source: the thread's end of the channel is gone.
  void on_closed() { on = false; }
  void shut_down();
};

}  // namespace mw::app
