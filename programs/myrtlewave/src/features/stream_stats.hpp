// What the phone sent, counted: the periodic "received" lines for audio, taps and keys, the
// time of the phone's last input, and the console's `stats` totals.
#pragma once

#include <cstdint>

#include "mw/app/app_context.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

struct StreamStats {
  std::uint64_t audio_packets = 0;
  std::uint64_t touch_events = 0;
  std::uint64_t key_events = 0;
  Clock::time_point key_logged_at = Clock::now();

  // Events.
  void on(AppContext& app, const net::event::Audio& e);
  void on(AppContext& app, const net::event::Touch& e);
  void on(AppContext& app, const net::event::Key& e);

  // Console: "stats", with the camera's counts of video units and bytes.
  void print_totals(AppContext& app, std::uint64_t media_units, std::uint64_t video_bytes) const;
};

}  // namespace mw::app
