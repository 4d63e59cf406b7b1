#include "mw/app/app_context.hpp"

#include <fmt/format.h>

#include "mw/app/log_file.hpp"
#include "mw/base/clock.hpp"

namespace mw::app {

std::atomic<std::uint64_t> last_phone_input_micros{0};
std::atomic<std::uint64_t> screen_input_recent_until{0};

void mark_screen_input() { screen_input_recent_until.store(unix_micros_now() / 1000 + 5000); }
std::atomic<bool> recording_active{false};

namespace {

std::mutex g_notices_mutex;
std::vector<std::pair<std::string, std::string>> g_notices;

}  // namespace

void show_balloon(const UiHandle& ui, std::string title, std::string body) {
  ui.update([&](UiState& state) { state.pending_balloon.emplace(std::move(title), std::move(body)); });
  post_to_tray(ui, kWmTrayRefresh);
}

void queue_notice(std::string body) {
  std::lock_guard lock(g_notices_mutex);
  g_notices.emplace_back("Myrtlewave", std::move(body));
}

std::vector<std::pair<std::string, std::string>> take_notices() {
  std::lock_guard lock(g_notices_mutex);
  return std::exchange(g_notices, {});
}

TaskFailureHandler AppContext::task_failure_handler(std::string task) const {
  return [task = std::move(task), failures = task_failures](std::exception_ptr error) {
    // Reported where it died, with that thread's backtrace; the loop only has to stop.
    CrashInfo info = crash_info_from_exception(error);
    info.message = fmt::format("{} stopped: {}", task, info.message);
    (void)write_crash_report(info);
    failures.send(TaskFailure{task});
  };
}

void send_command_result(const AppContext& app, const std::optional<std::string>& request_id, bool ok) {
  if (!request_id) return;
  // Our JSON writer takes any record whose texts are valid UTF-8, which every text decoded from
  // the phone is, so there is no encoding failure to report.
  const protocol::CommandResult result{*request_id, ok ? protocol::CommandStatus::Ok : protocol::CommandStatus::Failed,
                                       std::nullopt};
  net::send_to_phone(app.network, protocol::encode_command_result(result));
}

void send_file_ack(const AppContext& app, const protocol::FileAck& ack) {
  net::send_to_phone(app.network, protocol::encode_file_ack(ack));
}

}  // namespace mw::app
