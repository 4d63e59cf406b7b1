// The program's body: command line, preamble, the one-shot modes and the normal run.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include "features/focus.hpp"
#include "features/knock.hpp"
#include "features/remote_reach.hpp"
#include "mw/app/app_context.hpp"
#include "mw/app/command_line.hpp"
#include "mw/app/output.hpp"
#include "mw/base/channel.hpp"
#include "mw/discovery/beacon.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/net/network.hpp"
#include "mw/vcam/camera_publisher.hpp"

namespace mw::app {

// "Local\Myrtlewave-<USERNAME>" ("user" when USERNAME is unset or not valid text).
std::u16string single_instance_name();

// What the normal run takes from outside itself. The defaults (system_services) are the real
// ones; a test replaces them to run the whole program in-process against fakes.
struct AppServices {
  // Starts the phone connection, sending its events through `events` (which the loop has
  // subscribed to already). A supervisor that dies by an exception calls `on_failure`.
  std::function<net::NetworkHandle(const boost::asio::any_io_executor& executor, net::NetworkConfig config,
                                   net::EventSender events, TaskFailureHandler on_failure)>
      start_network;
  // Advertises this PC on multicast DNS as (instance, pc id, pc name).
  std::function<std::expected<discovery::AdvertisementHandle, discovery::DiscoveryError>(
      std::string_view instance, std::string_view pc_id, std::string_view pc_name)>
      advertise;
  // Starts the presence beacon for (pc id, pc name); nothing when it cannot start or when a
  // test leaves it unset.
  std::function<std::optional<discovery::BeaconHandle>(std::string_view pc_id, std::string_view pc_name)>
      start_beacon;
  // The virtual camera's platform.
  std::function<vcam::CameraPlatform()> camera_platform;
  // The knock listener's settings (its output is the run's).
  KnockConfig knock;
  // The rendezvous registration's candidates and the relay attach.
  RemoteReachServices remote;
  // Starts the console's reader and hands back its lines.
  std::function<Receiver<std::string>()> console_lines;
  LoopOutput output;
  // Installs the process's crash hook (first thing of the run).
  std::function<void()> install_crash_hook;
  // Starts the tray thread with its neighbours' services (not called with --no-tray).
  std::function<std::pair<UiHandle, Receiver<TrayCommand>>()> start_tray;
  // Offers the setup wizard on the first run, once the tray window is there (called after
  // start_tray, so not with --no-tray; empty: never offered).
  std::function<void(const TrayWindowCell& tray_window)> offer_wizard;
  // Removes staged update packages and starts the background update check (none: no updates).
  std::function<void()> start_updates;
  // Whether the extended-display driver answers (asked once); empty: it does not.
  std::function<bool()> display_driver_present;
  // Puts back a volume an earlier run left muted (called once the run knows it is the only
  // copy); empty: nothing to repair.
  std::function<void(const LoopOutput& output)> restore_speaker;
  // The focus watch's question and pace; empty question: the focus is never known.
  FocusWatchConfig focus_watch;
};
AppServices system_services();

// The normal run: start-up, the main loop, the shutdown; the result is the exit status.
boost::asio::awaitable<int> normal_run(ParsedCommandLine parsed, int argument_count,
                                       AppServices services = system_services());

// Runs the mode the command line asks for; the result is the exit status. `args` holds the
// arguments after the program name.
boost::asio::awaitable<int> app_main(std::vector<std::string> args);

// The process entry's work: the runtime, app_main on it, the exit status.
int run_program(int argc, char** argv);

}  // namespace mw::app
