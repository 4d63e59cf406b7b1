// The phone connection as the user sees it: the state lines and the tray's texts, which phone
// is live, the phones found, the phone's own feature switches, latency spikes and the
// connection report of the console's `doctor`.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "mw/app/app_context.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

struct ConnectionFeature {
  bool was_live = false;
  // Shared with threads that must tell one live session from the next.
  std::shared_ptr<std::atomic<std::uint64_t>> live_generation =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::shared_ptr<std::atomic<bool>> live_flag = std::make_shared<std::atomic<bool>>(false);
  bool input_may_be_held = false;
  std::optional<std::string> in_use_by;
  std::string last_status_line;

  // The live phone's name and the streaming phone's id read with it; none while not live.
  std::optional<std::pair<std::string, std::optional<std::string>>> session_pair;
  std::shared_ptr<std::atomic<std::uint64_t>> session_counter =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  // The phone's last feature state; none until it sends one and again after the session.
  std::optional<protocol::FeatureStateSnapshot> features;
  Clock::time_point latency_logged_at = Clock::now();
  // The address given with --connect. The connection forgets its target on Disconnect and
  // its own search skips loopback and other non-LAN addresses, so a reconnection dials this
  // address again itself.
  std::optional<std::pair<std::string, std::uint16_t>> connect_target;

  // Start-up: the loop begins from the status the connection has now.
  void start(const net::ConnectionStatus& current);

  // Source: a new status. The state line says "streaming" once `video_arrived`.
  void on_status_change(AppContext& app, const net::ConnectionStatus& status, bool video_arrived);

  // Events.
  void on(AppContext& app, const net::event::Status& e);
  void on(AppContext& app, const net::event::PhonesChanged& e);
  void on(AppContext& app, const net::event::FeatureState& e);
  void on(AppContext& app, const net::event::RoundTrip& e);

  // Console: "camera", "mic", "voice", "trackpad", "keyboard" [on|off]: `state`, or the
  // opposite of what the phone last said (off while it said nothing).
  void toggle_feature(AppContext& app, protocol::Feature feature, std::optional<bool> state);
  // Tray: Reconnect, and again after the system resumes: while not live, the --connect
  // address when there is one; else the connection's own choice.
  void reconnect(AppContext& app);
  // Console: "switch-camera", "flip-camera".
  void switch_camera(AppContext& app);
  // Console: "doctor": why no phone is connected, and what to do about it.
  void explain(AppContext& app);
};

}  // namespace mw::app
