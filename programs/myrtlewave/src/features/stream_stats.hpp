// What the phone sent, counted: the periodic "received" lines for audio (with the audio the
// player dropped to bound its delay), taps and keys, the
// time of the phone's last input, and the console's `stats` totals; and the stream's figures
// (stream_figures.hpp) that become the tray's "Connection Details" rows.
#pragma once

#include <cstdint>

#include "features/desktop.hpp"
#include "features/tray_services.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"
#include "stream_figures.hpp"

namespace mw::app {

struct StreamStats : StreamFigures {
  std::uint64_t audio_packets = 0;
  std::uint64_t touch_events = 0;
  std::uint64_t key_events = 0;
  Clock::time_point key_logged_at = Clock::now();
  // How many of the packets the microphone's player dropped the periodic lines have told.
  std::uint64_t audio_dropped_told = 0;

  // Events.
  void on(AppContext& app, const net::event::Audio& e);
  void on(AppContext& app, const net::event::Touch& e);
  void on(AppContext& app, const net::event::Key& e);
  void on(AppContext& app, const net::event::RoundTrip& e);
  void on(AppContext& app, const net::event::FeatureState& e);
  void on(const net::event::Media& e);
  // The desktop requests' notes for the user (failed opens, commands this PC cannot do).
  void take_desktop_notes(AppContext& app, DesktopFeature& desktop);
  // Replaces the tray's rows with the current figures.
  void publish_rows(AppContext& app) const;

  // Console: "stats", with the camera's counts of video units and bytes.
  void print_totals(AppContext& app, std::uint64_t media_units, std::uint64_t video_bytes) const;
};

}  // namespace mw::app
