#include "mw/net/live_check.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace mw::net {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

std::string_view english(std::string_view, std::string_view en) { return en; }
std::string_view chinese(std::string_view zh, std::string_view) { return zh; }

TEST(LiveCheck, EmptySnapshotGivesTheFourHintsInBothLanguages) {
  const LiveCheckReport en = live_check_lines({}, english);
  EXPECT_EQ(en.video, (LiveCheckSection{"The phone is not streaming yet.",
                                        {"Open Myrtlewave on the iPhone and tap Start streaming."}, 0}));
  EXPECT_EQ(en.keys, (LiveCheckSection{"No keypress yet.", {"Try typing on the phone."}, 0}));
  EXPECT_EQ(en.gestures, (LiveCheckSection{"No gesture yet.", {"Try swiping on the trackpad."}, 0}));
  EXPECT_EQ(en.audio, (LiveCheckSection{"No audio yet.", {"Turn the microphone on in the app."}, 0}));

  const LiveCheckReport zh = live_check_lines({}, chinese);
  EXPECT_EQ(zh.video, (LiveCheckSection{"手机还没开始推流。", {"在 iPhone 上打开 Myrtlewave，点「开始推流」。"}, 0}));
  EXPECT_EQ(zh.keys, (LiveCheckSection{"还没有按键。", {"在手机键盘上按一下试试。"}, 0}));
  EXPECT_EQ(zh.gestures, (LiveCheckSection{"还没有手势。", {"在手机触控板上划一下试试。"}, 0}));
  EXPECT_EQ(zh.audio, (LiveCheckSection{"还没有声音。", {"在手机上打开麦克风试试。"}, 0}));
}

TEST(LiveCheck, VideoByStreamingReceivingAndFrameAge) {
  LiveSignals s;
  s.streaming = true;
  s.video_receiving = true;
  s.fps = 30;
  s.width = 1280;
  s.height = 720;
  s.last_frame_age = 1900ms;
  EXPECT_EQ(live_check_lines(s, english).video, (LiveCheckSection{"Video is arriving.", {"30 fps", "1280×720"}, 1}));
  EXPECT_EQ(live_check_lines(s, chinese).video, (LiveCheckSection{"画面正常。", {"30 fps", "1280×720"}, 1}));
  s.last_frame_age = 2000ms;
  EXPECT_EQ(live_check_lines(s, english).video, (LiveCheckSection{"Video stopped.", {"Streaming, but no new frames."}, 2}));
  EXPECT_EQ(live_check_lines(s, chinese).video.headline, "画面停了。");
  for (auto age : {std::optional<std::chrono::nanoseconds>(100ms), std::optional<std::chrono::nanoseconds>(9s),
                   std::optional<std::chrono::nanoseconds>()}) {
    s.video_receiving = false;
    s.last_frame_age = age;
    EXPECT_EQ(live_check_lines(s, english).video,
              (LiveCheckSection{"No frames yet.", {"Turn the camera on in the Myrtlewave app."}, 0}));
  }
  s.video_receiving = true;
  s.last_frame_age.reset();
  EXPECT_EQ(live_check_lines(s, english).video.headline, "No frames yet.");
}

TEST(LiveCheck, KeyAndGestureAgeLineOnlyPastTwoSeconds) {
  const std::pair<std::chrono::nanoseconds, std::vector<std::string>> cases[] = {
      {2000ms, {"⌘C"}}, {2001ms, {"⌘C", "2s"}}, {2500ms, {"⌘C", "2s"}}, {3s, {"⌘C", "3s"}}, {0ms, {"⌘C"}}};
  for (const auto& [age, details] : cases) {
    LiveSignals s;
    s.last_key = "⌘C";
    s.last_key_age = age;
    s.last_gesture = "⌘C";
    s.last_gesture_age = age;
    for (auto* choose : {&english, &chinese}) {
      const LiveCheckReport r = live_check_lines(s, choose);
      EXPECT_EQ(r.keys.details, details) << age.count();
      EXPECT_EQ(r.gestures.details, details) << age.count();
      EXPECT_EQ(r.keys.state, 1);
    }
  }
  LiveSignals s;
  s.last_key = "a";
  s.last_gesture = "two-finger scroll";
  EXPECT_EQ(live_check_lines(s, english).keys, (LiveCheckSection{"Keys are reaching this PC.", {"a"}, 1}));
  EXPECT_EQ(live_check_lines(s, chinese).keys, (LiveCheckSection{"按键已送到这台电脑。", {"a"}, 1}));
  EXPECT_EQ(live_check_lines(s, english).gestures,
            (LiveCheckSection{"Gestures are reaching this PC.", {"two-finger scroll"}, 1}));
  EXPECT_EQ(live_check_lines(s, chinese).gestures.headline, "手势已送到这台电脑。");
}

TEST(LiveCheck, AudioMeterAndThreshold) {
  const std::tuple<std::int64_t, std::string, std::uint8_t> cases[] = {
      {2, "[·····]", 0},   {3, "[·····]", 1},   {19, "[·····]", 1},  {20, "[█····]", 1},
      {100, "[█████]", 1}, {250, "[█████]", 1}, {-5, "[·····]", 0}, {59, "[██···]", 1},
  };
  for (const auto& [level, meter, state] : cases) {
    LiveSignals s;
    s.audio_level = level;
    const LiveCheckSection a = live_check_lines(s, english).audio;
    EXPECT_EQ(a.details, std::vector<std::string>{meter}) << level;
    EXPECT_EQ(a.state, state) << level;
    EXPECT_EQ(a.headline, state ? "Audio is arriving." : "Nothing detected.") << level;
    EXPECT_EQ(live_check_lines(s, chinese).audio.headline, state ? "收到声音。" : "没有检测到声音。") << level;
  }
}

bool ascii(const std::string& s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return (c & 0x80) == 0; });
}

TEST(LiveCheck, EnglishChoiceShowsNoChineseText) {
  LiveSignals s;
  s.streaming = true;
  s.last_key = "键";  // the phone's own description stays as it is
  for (const auto& r : {live_check_lines(s, english), live_check_lines({}, english)})
    for (const auto* section : {&r.video, &r.keys, &r.gestures, &r.audio}) {
      EXPECT_TRUE(ascii(section->headline)) << section->headline;
      for (const auto& d : section->details) {
        if (d != "键") {
          EXPECT_TRUE(ascii(d)) << d;
        }
      }
    }
}

}  // namespace
}  // namespace mw::net
