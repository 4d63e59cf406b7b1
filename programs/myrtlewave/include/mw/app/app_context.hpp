// What every feature of the running program may use and none of them owns: the options, the
// phone connection's handle, the console output, the tray's UI state, the platform thread and
// the way a dying task stops the program. Feature state lives in the feature modules
// (src/features/), never here.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mw/app/command_line.hpp"
#include "mw/app/output.hpp"
#include "mw/app/platform_thread.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/channel.hpp"
#include "mw/net/network.hpp"
#include "mw/protocol/messages.hpp"

namespace mw::app {

// Puts a balloon in the tray at once, replacing one not shown yet; from any thread.
void show_balloon(const UiHandle& ui, std::string title, std::string body);

// Process-wide cells shared with threads outside the loop.
extern std::atomic<std::uint64_t> last_phone_input_micros;
extern std::atomic<std::uint64_t> screen_input_recent_until;
extern std::atomic<bool> recording_active;
// Screen input just reached the PC: the heartbeat line and the tray's remote-control row show
// it for the next five seconds.
void mark_screen_input();

// Appends a notice that the tick turns into a tray balloon; from any thread.
void queue_notice(std::string body);
// Takes every queued notice as (title, body).
std::vector<std::pair<std::string, std::string>> take_notices();

// A long-lived task that ended by an exception. It was reported as a crash on the thread it
// died on; the main loop then shuts the program down with a failure status.
struct TaskFailure {
  std::string task;
};
using TaskFailureHandler = std::function<void(std::exception_ptr)>;

// The main loop's receiver of the phone's events: the only place that names its kind. An
// ordered subscription: nothing that changes state is ever dropped (a slow loop holds the
// phone's session back instead); only media units and statistics give way when it falls behind.
using LoopEvents = net::OrderedEventReceiver;

struct AppContext {
  // First, so that it is joined last: the features' shutdown steps post their final platform
  // calls, and the thread runs them before it goes.
  PlatformThread platform;
  CommandLineOptions options;
  net::NetworkHandle network;
  UiHandle ui;
  LoopOutput output = console_output();
  // The main loop's end of the task-failure channel is MainLoop::task_failures.
  Sender<TaskFailure> task_failures;

  // For a task that must not die quietly: on an exception, writes the crash report (naming
  // `task`) and asks the main loop to shut down. Safe to call after the loop has gone.
  TaskFailureHandler task_failure_handler(std::string task) const;
};

// Answers to the phone's requests. A request without an id asks for no result: nothing is sent.
void send_command_result(const AppContext& app, const std::optional<std::string>& request_id, bool ok);
void send_file_ack(const AppContext& app, const protocol::FileAck& ack);

}  // namespace mw::app
