#include "selfcheck_win.hpp"

#include <gtest/gtest.h>

namespace mw::app {
namespace {

net::LiveCheckReport report_of(const net::LiveSignals& s, bool chinese) {
  return net::live_check_lines(s, [chinese](std::string_view zh, std::string_view en) { return chinese ? zh : en; });
}

TEST(SelfCheck, WaitingPanelEveryControl) {
  const auto report = report_of(selfcheck_summary(StreamStats{}, Clock::now()), false);
  const auto c = selfcheck_controls(report, false);
  const std::vector<ControlSpec> expected = {
      {100, ControlKind::Static, {24, 24, 304, 46}, "Camera   ·   Waiting", FontSpec{15, 600}},
      {101, ControlKind::Static, {24, 52, 304, 72}, "The phone is not streaming yet.", FontSpec{14, 400}},
      {110, ControlKind::Static, {32, 76, 304, 94}, "Open Myrtlewave on the iPhone and tap Start streaming.", FontSpec{12, 400}},
      {200, ControlKind::Static, {320, 24, 600, 46}, "Keyboard   ·   Waiting", FontSpec{15, 600}},
      {201, ControlKind::Static, {320, 52, 600, 72}, "No keypress yet.", FontSpec{14, 400}},
      {210, ControlKind::Static, {328, 76, 600, 94}, "Try typing on the phone.", FontSpec{12, 400}},
      {300, ControlKind::Static, {24, 190, 304, 212}, "Trackpad   ·   Waiting", FontSpec{15, 600}},
      {301, ControlKind::Static, {24, 218, 304, 238}, "No gesture yet.", FontSpec{14, 400}},
      {310, ControlKind::Static, {32, 242, 304, 260}, "Try swiping on the trackpad.", FontSpec{12, 400}},
      {400, ControlKind::Static, {320, 190, 600, 212}, "Microphone   ·   Waiting", FontSpec{15, 600}},
      {401, ControlKind::Static, {320, 218, 600, 238}, "No audio yet.", FontSpec{14, 400}},
      {410, ControlKind::Static, {328, 242, 600, 260}, "Turn the microphone on in the app.", FontSpec{12, 400}},
      {40, ControlKind::Static, {24, 350, 424, 370}, "Input is invisible, which is why this panel exists.", FontSpec{12, 400}},
      {30, ControlKind::Button, {460, 344, 580, 378}, "Close", FontSpec{14, 400}},
  };
  EXPECT_EQ(c, expected);
  EXPECT_EQ(selfcheck_window_title(false), "Myrtlewave — Self-check");

  const auto zh = selfcheck_controls(report_of(net::LiveSignals{}, true), true);
  EXPECT_EQ(zh[0].text, "摄像头   ·   等待");
  EXPECT_EQ(zh[3].text, "键盘   ·   等待");
  EXPECT_EQ(zh[6].text, "触控板   ·   等待");
  EXPECT_EQ(zh[9].text, "麦克风   ·   等待");
  EXPECT_EQ(zh[12].text, "输入是看不见的，所以这里才有这个面板。");
  EXPECT_EQ(zh[13].text, "关闭");
  EXPECT_EQ(selfcheck_window_title(true), "Myrtlewave — 自检");
}

TEST(SelfCheck, SummaryFromStatistics) {
  const auto now = Clock::now();
  StreamStats s;
  s.phone_name = "iPhone";
  s.frame_rate = 29.97;
  s.resolution = std::pair{1280, 720};
  s.last_frame_at = now - std::chrono::milliseconds(300);
  s.last_key = "A";
  s.last_key_at = now + std::chrono::seconds(1);  // after now: age zero
  s.cursor_text = "(10, 20)";
  s.cursor_at = now - std::chrono::seconds(5);
  s.mic_level = 0.429f;
  const auto sum = selfcheck_summary(s, now);
  EXPECT_TRUE(sum.streaming);
  EXPECT_TRUE(sum.video_receiving);
  EXPECT_EQ(sum.fps, 29);
  EXPECT_EQ(sum.width, 1280);
  EXPECT_EQ(sum.last_key_age, std::chrono::nanoseconds(0));
  EXPECT_EQ(sum.last_gesture_age, std::chrono::seconds(5));
  EXPECT_EQ(sum.audio_level, 42);

  const auto c = selfcheck_controls(report_of(sum, false), false);
  EXPECT_EQ(c[0].text, "Camera   ·   OK");
  EXPECT_EQ(c[2].text, "29 fps");
  EXPECT_EQ(c[3].text, "1280×720");
  EXPECT_EQ(c[4].text, "Keyboard   ·   OK");
  EXPECT_EQ(c[6].text, "A");
  // The trackpad's second line is its age.
  EXPECT_EQ(c[10].text, "5s");

  s.frame_rate = std::nan("");
  s.mic_level = 1e30f;
  const auto odd = selfcheck_summary(s, now);
  EXPECT_EQ(odd.fps, 0);
  EXPECT_EQ(odd.audio_level, std::numeric_limits<std::int64_t>::max());
}

TEST(SelfCheck, ColoursByCardStateAndEightLinesAtMost) {
  net::LiveCheckReport r;
  r.video.state = 2;
  r.keys.state = 1;
  r.gestures.state = 7;  // anything else counts as a problem
  for (int i = 0; i < 10; ++i) r.audio.details.push_back("line " + std::to_string(i));
  const auto states = selfcheck_card_states(r);
  EXPECT_EQ(states, (std::array<std::uint8_t, 4>{2, 1, 2, 0}));
  const std::pair<int, Tone> tones[] = {{100, Tone::attention}, {200, Tone::good},       {300, Tone::attention},
                                        {400, Tone::text},      {101, Tone::text_secondary}, {117, Tone::text_faint},
                                        {40, Tone::text_faint}, {30, Tone::text_faint},  {500, Tone::text}};
  for (const auto& [id, tone] : tones) EXPECT_EQ(selfcheck_text_tone(id, states), tone) << id;

  const auto c = selfcheck_controls(r, false);
  int audio_lines = 0;
  for (const auto& control : c)
    if (control.id >= 410 && control.id <= 417) ++audio_lines;
  EXPECT_EQ(audio_lines, 8);
  EXPECT_EQ(c[c.size() - 3].text, "line 7");
  EXPECT_EQ(c[c.size() - 3].rect, (ControlRect{328, 368, 600, 386}));
}

}  // namespace
}  // namespace mw::app
