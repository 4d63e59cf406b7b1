// The notification relay: the PC's toast notifications forwarded to the phone while the user
// has switched it on (the marker file notify-relay.enabled), except those of applications on
// the never-forward list (notify-relay.json). One thread looks every 2 seconds and sends each
// notification it has not seen before; the main loop also relays a Notification event back.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/app/output.hpp"
#include "mw/net/network.hpp"
#include "mw/os/toasts.hpp"

namespace mw::app::notify_relay {

struct Config {
  std::vector<std::string> denylist;
  friend bool operator==(const Config&, const Config&) = default;
};

// APPDATA/Myrtlewave/notify-relay.json; none without APPDATA.
std::optional<std::filesystem::path> config_path();
// The file's text, pretty-printed as devices.json is; and the record a text holds (none:
// unreadable, which means the empty list).
std::string config_text(const Config& config);
std::optional<Config> parse_config(std::string_view text);
Config load_config();
// Writes the whole record (the folder made first); failures are ignored.
void update_denylist(const Config& config);

// Whether the marker exists as a regular file.
bool enabled();
// Writes "1" as the marker (the folder made first) or deletes it; false when that failed. It
// neither starts nor stops the relay thread.
bool set_enabled(bool on);

// The relay's forward callback: one notification to the phone.
using Forward = std::function<void(protocol::Notification)>;
// Set once at start-up; a second call is ignored.
void set_relay_sender(Forward forward);
// The sender for a phone connection: encoded and queued for the live session (dropped without
// one).
Forward network_sender(const net::NetworkHandle& network);

// One round of the relay thread: the list and the marker read anew, then one poll.
void relay_round(win::IUserNotificationListener* listener, os::SeenKeys& seen, const Forward& forward);

// How the relay starts its thread and where its lines go; tests replace both.
struct StartServices {
  std::function<void(std::function<void()> body)> spawn;  // a detached thread "notify-relay"
  LoopOutput output = console_output();
};
StartServices system_start_services();
// Starts the relay thread when a sender is set, the switch is on, no relay runs yet and
// Windows grants access; prints the outcome.
void start_notify_relay(const StartServices& services = system_start_services());

// Event: one notification, relayed back when enabled.
void on(AppContext& app, const net::event::Notification& e);

}  // namespace mw::app::notify_relay
