#include "stream_figures.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/base/numeric.hpp"

namespace mw::app {

namespace {

std::string key_description(const protocol::KeyEvent& key) {
  if (key.text) {
    // Control characters (C0, DEL, C1) would garble the menu row.
    std::string kept;
    const std::string_view text = *key.text;
    for (std::size_t pos = 0; pos < text.size();) {
      const Utf8Step step = decode_utf8(text, pos);
      pos += step.length;
      if (step.code_point >= 32 && (step.code_point < 127 || step.code_point > 159)) append_utf8(kept, step.code_point);
    }
    if (!kept.empty()) return kept;
  }
  if (key.keycode) {
    switch (*key.keycode) {
      case 8: return "⌘C";
      case 9: return "Tab";
      case 13: return "Return";
      case 27: return "Esc";
      case 32: return "Space";
      case 37: return "←";
      case 38: return "↑";
      case 39: return "→";
      case 40: return "↓";
      default: return fmt::format("key {:#04x}", *key.keycode);
    }
  }
  return "—";
}

template <typename T>
void add_distinct(std::vector<T>& list, T value) {
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(std::move(value));
}

}  // namespace

void push_latency(StreamFigures& s, std::uint64_t ms) {
  s.latency_ms = ms;
  s.latency_samples.push_back(ms);
  if (s.latency_samples.size() > StreamFigures::kLatencySamples) s.latency_samples.erase(s.latency_samples.begin());
}

void count_frame(StreamFigures& s, std::uint64_t bytes, Clock::time_point now) {
  if (!s.window_start) s.window_start = now;
  const auto elapsed = std::max(now - *s.window_start, Clock::duration::zero());
  if (elapsed < std::chrono::seconds(2)) {
    ++s.window_frames;
    s.window_bytes += bytes;
  } else {
    const double seconds = std::chrono::duration<double>(elapsed).count();
    if (seconds > 0) {
      if (s.window_frames != 0) s.window_fps = static_cast<double>(s.window_frames) / seconds;
      if (s.window_bytes != 0) {
        const double bits = static_cast<double>(s.window_bytes) * 8.0 / seconds;
        s.window_bitrate = bits >= 18446744073709551615.0 ? std::numeric_limits<std::uint64_t>::max()
                                                          : static_cast<std::uint64_t>(bits);
      }
    }
    s.window_start = now;
    s.window_frames = 1;
    s.window_bytes = bytes;
  }
  if (s.window_fps) s.frame_rate = s.window_fps;
  if (s.window_bitrate) s.bitrate = s.window_bitrate;
}

void note_frame(StreamFigures& s) {
  s.camera_text.reset();
  s.last_frame_at = Clock::now();
}

void set_camera_text(StreamFigures& s, std::string text) { s.camera_text = std::move(text); }

void record_metadata(StreamFigures& s, const protocol::StreamMetadata& m) {
  if (m.width > 0 && m.height > 0)
    s.resolution.emplace(static_cast<std::int32_t>(m.width), static_cast<std::int32_t>(m.height));
  if (m.bitrate_bps > 0) s.requested_bitrate = static_cast<std::uint64_t>(m.bitrate_bps);
  if (const std::string_view name = trim_white_space(m.device_name); !name.empty()) s.phone_name = std::string(name);
  if (m.fps > 0) s.announced_fps = static_cast<double>(m.fps);
}

void record_key(StreamFigures& s, const protocol::KeyEvent& key) {
  if (key.action != protocol::KeyAction::Down) return;
  s.last_key = key_description(key);
  s.last_key_at = Clock::now();
}

void record_pointer(StreamFigures& s, const protocol::TouchEvent& touch) {
  const char* word = touch.phase == protocol::TouchPhase::Move        ? "move"
                     : touch.phase == protocol::TouchPhase::DragStart ? "drag start"
                                                                      : nullptr;
  if (word == nullptr) return;
  const std::int32_t x = mw::saturating_trunc<std::int32_t>(touch.x), y = mw::saturating_trunc<std::int32_t>(touch.y);
  s.cursor.emplace(x, y);
  std::string text = fmt::format("{} at ({}, {})", word, x, y);
  if (touch.modifiers & 0x0f) {
    const char* sep = " +";
    constexpr std::pair<std::uint8_t, const char*> kNames[] = {{1, "shift"}, {2, "ctrl"}, {4, "alt"}, {8, "cmd"}};
    for (const auto& [bit, name] : kNames) {
      if (!(touch.modifiers & bit)) continue;
      text += sep;
      text += name;
      sep = "+";
    }
  }
  s.cursor_text = std::move(text);
  s.cursor_at = Clock::now();
}

void add_attention(StreamFigures& s, std::string text) { add_distinct(s.attention, std::move(text)); }

// Distinct, like the attention list: a phone repeating a command this PC cannot perform must
// not grow the row without end.
void add_unavailable(StreamFigures& s, std::string name) { add_distinct(s.unavailable, std::move(name)); }

std::string bitrate_text(std::uint64_t b) {
  if (b > 999'999) return fmt::format("{:.1f} Mbps", static_cast<double>(b) / 1'000'000.0);
  if (b > 999) return fmt::format("{:.0f} kbps", static_cast<double>(b) / 1000.0);
  return fmt::format("{} bps", b);
}

std::string latency_graph(const std::vector<std::uint64_t>& samples) {
  constexpr std::size_t kWidth = 12;
  if (samples.empty()) {
    std::string out;
    for (std::size_t i = 0; i < kWidth; ++i) out += "─";
    return out;
  }
  const auto first = samples.size() > kWidth ? samples.end() - kWidth : samples.begin();
  const auto [lo_it, hi_it] = std::minmax_element(first, samples.end());
  const std::uint64_t lo = *lo_it, span = std::max<std::uint64_t>(*hi_it - lo, 1);
  std::string out;
  for (std::size_t i = static_cast<std::size_t>(samples.end() - first); i < kWidth; ++i) out += "▁";
  for (auto it = first; it != samples.end(); ++it) {
    const double ratio = std::clamp(static_cast<double>(*it - lo) / static_cast<double>(span), 0.0, 1.0);
    append_utf8(out, U'\u2581' + static_cast<char32_t>(std::round(ratio * 7.0)));
  }
  return out;
}

std::string level_bar(float level) {
  const float clamped = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
  const int n = std::min(10, static_cast<int>(std::round(clamped * 10.0f)));
  std::string out;
  for (int i = 0; i < 10; ++i) out += i < n ? "█" : "░";
  return out;
}

StatsRows build_stats_rows(const StreamFigures& s, const std::optional<SpeakerStatus>& speaker) {
  const bool zh = chinese_ui();
  auto label = [zh](std::string_view chinese, std::string_view english) { return std::string(zh ? chinese : english); };
  StatsRows rows;
  for (const auto& text : s.attention) rows.emplace_back(label("需要处理", "Needs attention"), text);
  if (s.phone_name) rows.emplace_back("iPhone", *s.phone_name);
  if (s.resolution)
    rows.emplace_back(label("分辨率", "Resolution"), fmt::format("{}x{}", s.resolution->first, s.resolution->second));
  if (s.frame_rate) rows.emplace_back(label("帧率", "Frame rate"), fmt::format("{:.0f} fps", *s.frame_rate));
  if (s.bitrate) rows.emplace_back(label("码率", "Bitrate"), bitrate_text(*s.bitrate));
  if (s.requested_bitrate) rows.emplace_back(label("手机请求码率", "Requested bitrate"), bitrate_text(*s.requested_bitrate));
  if (s.latency_ms)
    rows.emplace_back(label("延迟", "Latency"), fmt::format("{} ms  {}", *s.latency_ms, latency_graph(s.latency_samples)));
  if (s.camera_text) rows.emplace_back(label("摄像头", "Camera"), *s.camera_text);
  if (s.last_key) rows.emplace_back(label("最后按键", "Last key"), *s.last_key);
  if (s.cursor) rows.emplace_back(label("光标", "Cursor"), fmt::format("{}, {}", s.cursor->first, s.cursor->second));
  if (s.mic_level) rows.emplace_back(label("麦克风", "Microphone"), level_bar(*s.mic_level));
  // Shown once something was dropped: a user whose partner hears gaps sees why.
  if (s.audio_dropped_packets != 0)
    rows.emplace_back(label("麦克风丢包", "Microphone dropped"),
                      zh ? fmt::format("{} 个包（{} 毫秒）", s.audio_dropped_packets, s.audio_dropped_ms)
                         : fmt::format("{} packets ({} ms)", s.audio_dropped_packets, s.audio_dropped_ms));
  if (!s.unavailable.empty()) {
    std::string joined;
    for (const auto& name : s.unavailable) {
      if (!joined.empty()) joined += zh ? "、" : ", ";
      joined += name;
    }
    rows.emplace_back(label("此电脑不支持", "Not available here"), std::move(joined));
  }
  if (speaker && speaker->kind != SpeakerStatus::Kind::Idle)
    rows.emplace_back(label("扬声器", "Speaker"), speaker_problem_text(*speaker, zh));
  return rows;
}

}  // namespace mw::app
