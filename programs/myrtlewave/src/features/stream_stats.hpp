// What the phone sent, counted: the periodic "received" lines for audio, taps and keys, the
// time of the phone's last input, and the console's `stats` totals; and the stream's figures
// (resolution, frame rate, bitrate, latency, last input, microphone level, what needs the
// user's attention) that become the tray's "Connection Details" rows.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "features/desktop.hpp"
#include "features/tray_services.hpp"
#include "mw/app/app_context.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

struct StreamStats {
  std::uint64_t audio_packets = 0;
  std::uint64_t touch_events = 0;
  std::uint64_t key_events = 0;
  Clock::time_point key_logged_at = Clock::now();

  // The figures behind the statistics rows. Touched on the main loop only; nothing is reset
  // while the program runs.
  std::optional<std::uint64_t> latency_ms;
  std::vector<std::uint64_t> latency_samples;  // oldest first, at most kLatencySamples
  std::optional<std::pair<std::int32_t, std::int32_t>> resolution;
  std::optional<double> frame_rate;
  std::optional<std::uint64_t> bitrate;
  std::optional<std::uint64_t> requested_bitrate;
  std::optional<std::string> last_key;
  std::optional<std::pair<std::int32_t, std::int32_t>> cursor;
  std::optional<std::string> cursor_text;
  std::optional<float> mic_level;
  std::optional<std::string> camera_text;
  std::optional<std::string> phone_name;
  std::optional<Clock::time_point> last_frame_at;
  std::vector<std::string> unavailable;  // distinct
  std::optional<Clock::time_point> last_key_at;
  std::optional<Clock::time_point> cursor_at;
  std::optional<double> announced_fps;
  std::optional<double> window_fps;
  std::optional<std::uint64_t> window_bitrate;
  std::optional<Clock::time_point> window_start;
  std::uint64_t window_frames = 0;
  std::uint64_t window_bytes = 0;
  std::vector<std::string> attention;  // distinct

  static constexpr std::size_t kLatencySamples = 30;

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

// Updates; each does a bounded amount of work, the text is made only by build_stats_rows.
void push_latency(StreamStats& s, std::uint64_t ms);
// Counts one camera frame in the two-second measuring window.
void count_frame(StreamStats& s, std::uint64_t bytes, Clock::time_point now = Clock::now());
void note_frame(StreamStats& s);
void set_camera_text(StreamStats& s, std::string text);
void record_metadata(StreamStats& s, const protocol::StreamMetadata& metadata);
void record_key(StreamStats& s, const protocol::KeyEvent& key);
void record_pointer(StreamStats& s, const protocol::TouchEvent& touch);
void add_attention(StreamStats& s, std::string text);
void add_unavailable(StreamStats& s, std::string name);

// The rows of "Connection Details" in the interface language; `speaker` none: unavailable.
StatsRows build_stats_rows(const StreamStats& s, const std::optional<SpeakerStatus>& speaker);
// Pieces of the rows, for the self-check panel too.
std::string bitrate_text(std::uint64_t bits_per_second);
std::string latency_graph(const std::vector<std::uint64_t>& samples);
std::string level_bar(float level);

}  // namespace mw::app
