#include "mw/net/live_check.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace mw::net {
namespace {

using std::chrono::seconds;

std::string pick(const TextChooser& choose, std::string_view zh, std::string_view en) {
  return std::string(choose(zh, en));
}

// The age line of a key or gesture: only once it is older than two seconds, in whole seconds.
std::optional<std::string> age_detail(const std::optional<std::chrono::nanoseconds>& age) {
  if (!age || *age <= seconds(2)) return std::nullopt;
  return fmt::format("{}s", std::chrono::duration_cast<seconds>(*age).count());
}

// Five cells: one full block per 20 percent of the clamped level.
std::string level_meter(std::int64_t level) {
  const auto full = static_cast<int>(std::clamp<std::int64_t>(level, 0, 100) / 20);
  std::string meter = "[";
  for (int i = 0; i < 5; ++i) meter += i < full ? "\u2588" : "\u00B7";
  return meter + "]";
}

LiveCheckSection video_section(const LiveSignals& s, const TextChooser& c) {
  if (!s.streaming)
    return {pick(c, "手机还没开始推流。", "The phone is not streaming yet."),
            {pick(c, "在 iPhone 上打开 Myrtlewave，点「开始推流」。", "Open Myrtlewave on the iPhone and tap Start streaming.")},
            0};
  if (s.last_frame_age && s.video_receiving) {
    if (*s.last_frame_age < seconds(2))
      return {pick(c, "画面正常。", "Video is arriving."),
              {fmt::format("{} fps", s.fps), fmt::format("{}\u00D7{}", s.width, s.height)},
              1};
    return {pick(c, "画面停了。", "Video stopped."),
            {pick(c, "手机在推流，但最近没有新画面。", "Streaming, but no new frames.")},
            2};
  }
  return {pick(c, "还没有画面。", "No frames yet."),
          {pick(c, "在 iPhone 上打开摄像头试试。", "Turn the camera on in the Myrtlewave app.")},
          0};
}

// Keys and gestures follow one rule with their own texts.
struct InputTexts {
  std::string_view none_zh, none_en, hint_zh, hint_en, working_zh, working_en;
};

LiveCheckSection input_section(const std::optional<std::string>& last,
                               const std::optional<std::chrono::nanoseconds>& age, const InputTexts& t,
                               const TextChooser& c) {
  if (!last) return {pick(c, t.none_zh, t.none_en), {pick(c, t.hint_zh, t.hint_en)}, 0};
  LiveCheckSection section{pick(c, t.working_zh, t.working_en), {*last}, 1};
  if (auto line = age_detail(age)) section.details.push_back(std::move(*line));
  return section;
}

LiveCheckSection audio_section(const LiveSignals& s, const TextChooser& c) {
  if (!s.audio_level)
    return {pick(c, "还没有声音。", "No audio yet."), {pick(c, "在手机上打开麦克风试试。", "Turn the microphone on in the app.")}, 0};
  if (*s.audio_level < 3) return {pick(c, "没有检测到声音。", "Nothing detected."), {level_meter(*s.audio_level)}, 0};
  return {pick(c, "收到声音。", "Audio is arriving."), {level_meter(*s.audio_level)}, 1};
}

}  // namespace

LiveCheckReport live_check_lines(const LiveSignals& signals, const TextChooser& choose) {
  static constexpr InputTexts kKeys{"还没有按键。", "No keypress yet.", "在手机键盘上按一下试试。", "Try typing on the phone.",
                                    "按键已送到这台电脑。", "Keys are reaching this PC."};
  static constexpr InputTexts kGestures{"还没有手势。", "No gesture yet.", "在手机触控板上划一下试试。",
                                        "Try swiping on the trackpad.", "手势已送到这台电脑。",
                                        "Gestures are reaching this PC."};
  return {video_section(signals, choose),
          input_section(signals.last_key, signals.last_key_age, kKeys, choose),
          input_section(signals.last_gesture, signals.last_gesture_age, kGestures, choose),
          audio_section(signals, choose)};
}

}  // namespace mw::net
