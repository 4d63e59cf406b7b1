#include "features/focus.hpp"


#include <condition_variable>
#include <mutex>
#include <string>
#include <system_error>

#include "mw/net/network.hpp"
#include "mw/os/uia.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::app {

namespace {

// Sleeps for `d`, or less when a stop is requested meanwhile; false once stopped.
bool pause(const std::stop_token& stop, std::chrono::milliseconds d) {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::unique_lock lock(mutex);
  return !wake.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

FocusWatchConfig system_focus_watch_config() {
  FocusWatchConfig config;
  config.focused_text_input_state = [] { return os::focused_text_input_state(); };
  return config;
}

protocol::FocusState focus_state_of(os::TriState state) {
  switch (state) {
    case os::TriState::Yes: return {.in_text_input = true, .is_known = true};
    case os::TriState::No: return {.in_text_input = false, .is_known = true};
    case os::TriState::Undecided: break;
  }
  return {};
}

void run_focus_watch(std::stop_token stop, LiveCells live, FocusReportSender reports, FocusWatchConfig config) {
  while (!stop.stop_requested()) {
    if (!live.flag->load()) {
      if (!pause(stop, config.idle_poll)) return;
      continue;
    }
    const std::uint64_t generation = live.generation->load();
    const os::TriState state =
        config.focused_text_input_state ? config.focused_text_input_state() : os::TriState::Undecided;
    // The phone may have left, or another session begun, while the question was out.
    if (live.flag->load() && live.generation->load() == generation)
      reports.send_replace(FocusReport{generation, focus_state_of(state)});
    if (!pause(stop, config.period)) return;
  }
}

FocusFeature::FocusFeature() {
  // Closed until start-up makes the real channel: the loop's source is off.
  reports = watch_channel<std::optional<FocusReport>>(std::nullopt).second;
}

void FocusFeature::start(AppContext& app, const ConnectionFeature& connection, FocusWatchConfig config) {
  auto [sender, receiver] = watch_channel<std::optional<FocusReport>>(std::nullopt);
  reports = std::move(receiver);
  try {
    thread = std::jthread([live = LiveCells{connection.live_flag, connection.live_generation},
                           sender = std::move(sender), config = std::move(config)](std::stop_token stop) mutable {
      (void)win::set_thread_description(
          std::u16string(kFocusWatchThreadName.begin(), kFocusWatchThreadName.end()));
      run_focus_watch(std::move(stop), std::move(live), std::move(sender), std::move(config));
    });
    on = true;
  } catch (const std::system_error&) {
    app.output.err("[focus] observer unavailable; using legacy PTT routing");
    on = false;
  }
}

void FocusFeature::on_report(AppContext& app, const ConnectionFeature& connection,
                             const std::optional<FocusReport>& report) {
  if (!report) return;
  // A report asked for an earlier session, or while none is live, is not this phone's business.
  if (!connection.was_live || !connection.live_flag->load() || connection.live_generation->load() != report->generation)
    return;
  net::send_to_phone(app.network, protocol::encode_focus_state(report->state));
}

void FocusFeature::shut_down() {
  if (!thread.joinable()) return;
  thread.request_stop();
  thread.join();
}

}  // namespace mw::app
