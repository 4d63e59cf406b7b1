// The self-check window's texts: one snapshot of the live stream statistics turned into four
// bilingual sections (video, keys, gestures, audio), each a headline, detail lines and a state.
// Pure: it reads its input and allocates its output, nothing else.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw::net {

// What the live statistics report at one moment. The empty snapshot (all false, absent, 0) is
// what a window without statistics passes.
struct LiveSignals {
  bool video_receiving = false;
  std::int64_t fps = 0;
  std::optional<std::int64_t> audio_level;  // percent; any value is accepted
  std::optional<std::string> last_key;      // shown as it stands, never translated
  std::optional<std::string> last_gesture;
  std::optional<std::chrono::nanoseconds> last_frame_age;
  std::optional<std::chrono::nanoseconds> last_key_age;
  std::optional<std::chrono::nanoseconds> last_gesture_age;
  std::int64_t width = 0;
  std::int64_t height = 0;
  bool streaming = false;
};

// state: 0 nothing yet or nothing detected, 1 working, 2 stalled (video only).
struct LiveCheckSection {
  std::string headline;
  std::vector<std::string> details;
  std::uint8_t state = 0;
  friend bool operator==(const LiveCheckSection&, const LiveCheckSection&) = default;
};

struct LiveCheckReport {
  LiveCheckSection video;
  LiveCheckSection keys;
  LiveCheckSection gestures;
  LiveCheckSection audio;
  friend bool operator==(const LiveCheckReport&, const LiveCheckReport&) = default;
};

// Picks the text to show from a Chinese and an English text, Chinese first.
using TextChooser = std::function<std::string_view(std::string_view zh, std::string_view en)>;

LiveCheckReport live_check_lines(const LiveSignals& signals, const TextChooser& choose);

}  // namespace mw::net
