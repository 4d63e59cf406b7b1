// The stream's figures (resolution, frame rate, bitrate, latency, last input, microphone
// level and the audio dropped to keep its delay down, what needs the user's attention) and the tray's "Connection Details" rows made of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "mw/app/ui_state.hpp"
#include "mw/base/clock.hpp"
#include "mw/protocol/messages.hpp"
#include "speaker_text.hpp"

namespace mw::app {

struct StreamFigures {
  // Touched on the main loop only; nothing is reset while the program runs.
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
  // What the phone microphone's player dropped to keep its delay bounded.
  std::uint64_t audio_dropped_packets = 0;
  std::uint64_t audio_dropped_ms = 0;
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
};

// Updates; each does a bounded amount of work, the text is made only by build_stats_rows.
void push_latency(StreamFigures& s, std::uint64_t ms);
// Counts one camera frame in the two-second measuring window.
void count_frame(StreamFigures& s, std::uint64_t bytes, Clock::time_point now = Clock::now());
void note_frame(StreamFigures& s);
void set_camera_text(StreamFigures& s, std::string text);
void record_metadata(StreamFigures& s, const protocol::StreamMetadata& metadata);
void record_key(StreamFigures& s, const protocol::KeyEvent& key);
void record_pointer(StreamFigures& s, const protocol::TouchEvent& touch);
void add_attention(StreamFigures& s, std::string text);
void add_unavailable(StreamFigures& s, std::string name);

// The rows of "Connection Details" in the interface language; `speaker` none: unavailable.
StatsRows build_stats_rows(const StreamFigures& s, const std::optional<SpeakerStatus>& speaker);
// Pieces of the rows, for the self-check panel too.
std::string bitrate_text(std::uint64_t bits_per_second);
std::string latency_graph(const std::vector<std::uint64_t>& samples);
std::string level_bar(float level);

}  // namespace mw::app
