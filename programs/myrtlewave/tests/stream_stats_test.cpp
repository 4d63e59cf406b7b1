#include "features/stream_stats.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "mw/app/language.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;

std::string value_of(const StatsRows& rows, std::string_view label) {
  for (const auto& [l, v] : rows)
    if (l == label) return v;
  return "<none>";
}

TEST(StreamStatsRows, EdgeCases) {
  set_chinese_ui(false);
  using Step = std::function<void(StreamStats&)>;
  auto latencies = [](std::vector<std::uint64_t> ms) {
    return [ms](StreamStats& s) {
      for (auto m : ms) push_latency(s, m);
    };
  };
  auto key = [](protocol::KeyAction action, std::optional<std::uint16_t> code, std::optional<std::string> text) {
    return [=](StreamStats& s) { record_key(s, protocol::KeyEvent{action, code, text, 0, 0}); };
  };
  auto touch = [](protocol::TouchPhase phase, float x, float y, std::uint8_t mods = 0) {
    return [=](StreamStats& s) {
      protocol::TouchEvent e;
      e.phase = phase;
      e.x = x;
      e.y = y;
      e.modifiers = mods;
      record_pointer(s, e);
    };
  };
  auto bitrate = [](std::uint64_t b) { return [b](StreamStats& s) { s.bitrate = b; }; };
  auto mic = [](float level) { return [level](StreamStats& s) { s.mic_level = level; }; };
  struct Case {
    const char* name;
    std::vector<Step> steps;
    const char* label;
    const char* value;
  };
  std::vector<std::uint64_t> thirty_one;
  for (std::uint64_t i = 1; i <= 31; ++i) thirty_one.push_back(i * 10);
  const Case cases[] = {
      {"one sample", {latencies({40})}, "Latency", "40 ms  ▁▁▁▁▁▁▁▁▁▁▁▁"},
      {"all equal", {latencies({7, 7, 7})}, "Latency", "7 ms  ▁▁▁▁▁▁▁▁▁▁▁▁"},
      {"10 20 30", {latencies({10, 20, 30})}, "Latency", "30 ms  ▁▁▁▁▁▁▁▁▁▁▅█"},
      {"newest twelve", {latencies(thirty_one)}, "Latency", "310 ms  ▁▂▂▃▄▄▅▅▆▇▇█"},
      {"1 Mbps", {bitrate(1'000'000)}, "Bitrate", "1.0 Mbps"},
      {"999999 bps", {bitrate(999'999)}, "Bitrate", "1000 kbps"},
      {"999 bps", {bitrate(999)}, "Bitrate", "999 bps"},
      {"mic 0.04", {mic(0.04f)}, "Microphone", "░░░░░░░░░░"},
      {"mic 0.05", {mic(0.05f)}, "Microphone", "█░░░░░░░░░"},
      {"mic above 1", {mic(3.0f)}, "Microphone", "██████████"},
      {"mic NaN", {mic(std::numeric_limits<float>::quiet_NaN())}, "Microphone", "░░░░░░░░░░"},
      {"nothing dropped", {mic(0.5f)}, "Microphone dropped", "<none>"},
      {"dropped", {[](StreamStats& s) { s.audio_dropped_packets = 3; s.audio_dropped_ms = 60; }}, "Microphone dropped",
       "3 packets (60 ms)"},
      {"line feed text, code 36", {key(protocol::KeyAction::Down, 36, "\n")}, "Last key", "key 0x24"},
      {"code 300", {key(protocol::KeyAction::Down, 300, std::nullopt)}, "Last key", "key 0x12c"},
      {"named code", {key(protocol::KeyAction::Down, 37, std::nullopt)}, "Last key", "←"},
      {"text kept without controls", {key(protocol::KeyAction::Down, 0, "a\x7f\u0085é")}, "Last key", "aé"},
      {"neither text nor code", {key(protocol::KeyAction::Down, std::nullopt, std::nullopt)}, "Last key", "—"},
      {"up leaves it", {key(protocol::KeyAction::Down, 9, std::nullopt), key(protocol::KeyAction::Up, 13, std::nullopt)},
       "Last key", "Tab"},
      {"move truncates", {touch(protocol::TouchPhase::Move, -3.7f, 8.9f)}, "Cursor", "-3, 8"},
      {"click leaves it", {touch(protocol::TouchPhase::Move, 1, 2), touch(protocol::TouchPhase::Click, 50, 50)},
       "Cursor", "1, 2"},
      {"NaN and huge", {touch(protocol::TouchPhase::DragStart, std::nanf(""), 1e20f)}, "Cursor", "0, 2147483647"},
      {"attention once", {[](StreamStats& s) { add_attention(s, "Could not open: x"); add_attention(s, "Could not open: x"); }},
       "Needs attention", "Could not open: x"},
      {"unavailable distinct", {[](StreamStats& s) { add_unavailable(s, "lock"); add_unavailable(s, "sleep"); add_unavailable(s, "lock"); }},
       "Not available here", "lock, sleep"},
      {"metadata", {[](StreamStats& s) { record_metadata(s, {.device_name = "  Kim's phone ", .width = 1280, .height = 720, .fps = 30, .bitrate_bps = 2'500'000}); }},
       "Resolution", "1280x720"},
      {"metadata zero size kept", {[](StreamStats& s) { record_metadata(s, {.width = 640, .height = 480}); record_metadata(s, {.width = 0, .height = 9}); }},
       "Resolution", "640x480"},
      {"blank name ignored", {[](StreamStats& s) { record_metadata(s, {.device_name = " \t"}); }}, "iPhone", "<none>"},
      {"camera text cleared by a frame", {[](StreamStats& s) { set_camera_text(s, "off"); note_frame(s); }}, "Camera", "<none>"},
  };
  for (const auto& c : cases) {
    StreamStats s;
    for (const auto& step : c.steps) step(s);
    EXPECT_EQ(value_of(build_stats_rows(s, std::nullopt), c.label), c.value) << c.name;
  }
}

TEST(StreamStatsRows, OrderLanguageAndSpeaker) {
  StreamStats s;
  add_attention(s, "A");
  record_metadata(s, {.device_name = "P", .width = 2, .height = 3, .bitrate_bps = 5000});
  s.frame_rate = 29.6;
  s.bitrate = 1500;
  push_latency(s, 3);
  set_camera_text(s, "已关闭");
  s.last_key = "Tab";
  s.cursor.emplace(1, 2);
  s.mic_level = 1;
  s.audio_dropped_packets = 2;
  s.audio_dropped_ms = 40;
  add_unavailable(s, "lock");
  add_unavailable(s, "sleep");
  set_chinese_ui(true);
  const StatsRows zh = build_stats_rows(s, SpeakerStatus{SpeakerStatus::Kind::Dropping, 0, 0, 3});
  std::vector<std::string> labels;
  for (const auto& [l, v] : zh) labels.push_back(l);
  EXPECT_EQ(labels, (std::vector<std::string>{"需要处理", "iPhone", "分辨率", "帧率", "码率", "手机请求码率", "延迟",
                                              "摄像头", "最后按键", "光标", "麦克风", "麦克风丢包", "此电脑不支持",
                                              "扬声器"}));
  EXPECT_EQ(value_of(zh, "麦克风丢包"), "2 个包（40 毫秒）");
  EXPECT_EQ(value_of(zh, "帧率"), "30 fps");
  EXPECT_EQ(value_of(zh, "此电脑不支持"), "lock、sleep");
  EXPECT_EQ(value_of(zh, "扬声器"), "音频在丢帧 — 这台电脑处理不过来，关掉其他占用音频的软件再试");
  set_chinese_ui(false);
  const StatsRows en = build_stats_rows(s, SpeakerStatus{SpeakerStatus::Kind::Silent});
  EXPECT_EQ(value_of(en, "Speaker"),
            "Connected, but the default output device has produced no audio - pick another default output in Settings "
            "> System > Sound; if your sound is on headphones or a monitor, set it back to this PC's speakers");
  EXPECT_EQ(value_of(build_stats_rows(s, SpeakerStatus{SpeakerStatus::Kind::MuteUndone}), "Speaker"),
            "Muting this PC also silenced the capture, so the mute was undone and this PC keeps playing");
  EXPECT_EQ(value_of(build_stats_rows(s, SpeakerStatus{SpeakerStatus::Kind::Idle}), "Speaker"), "<none>");
  EXPECT_EQ(value_of(build_stats_rows(s, std::nullopt), "Speaker"), "<none>");
  EXPECT_TRUE(build_stats_rows(StreamStats{}, std::nullopt).empty());
}

TEST(StreamStatsRows, PointerDescriptionAndModifiers) {
  StreamStats s;
  protocol::TouchEvent e;
  e.phase = protocol::TouchPhase::Move;
  e.x = 3;
  e.y = 9;
  e.modifiers = 1 | 8;
  record_pointer(s, e);
  EXPECT_EQ(s.cursor_text, "move at (3, 9) +shift+cmd");
  e.phase = protocol::TouchPhase::DragStart;
  e.x = 120;
  e.y = -4;
  e.modifiers = 0;
  record_pointer(s, e);
  EXPECT_EQ(s.cursor_text, "drag start at (120, -4)");
  for (int i = 0; i < 31; ++i) push_latency(s, 1);
  EXPECT_EQ(s.latency_samples.size(), 30u);
}

TEST(StreamStatsRows, FramesEvery33MsGiveAbout30FpsAfterTwoSeconds) {
  StreamStats s;
  const Clock::time_point start{};
  std::size_t frames = 0;
  for (auto t = start; t < start + 2s; t += 33ms, ++frames) {
    count_frame(s, 1000, t);
    EXPECT_FALSE(s.frame_rate);
  }
  set_chinese_ui(false);
  EXPECT_EQ(value_of(build_stats_rows(s, std::nullopt), "Frame rate"), "<none>");
  count_frame(s, 1000, start + 33ms * static_cast<int>(frames));
  ASSERT_TRUE(s.frame_rate);
  EXPECT_NEAR(*s.frame_rate, 30.3, 0.5);
  EXPECT_NEAR(static_cast<double>(*s.bitrate), 30.3 * 8000, 500);
  EXPECT_EQ(s.window_frames, 1u);
  // A clock that went backwards counts as no time passing.
  count_frame(s, 5, start);
  EXPECT_EQ(s.window_frames, 2u);
}

}  // namespace
}  // namespace mw::app
