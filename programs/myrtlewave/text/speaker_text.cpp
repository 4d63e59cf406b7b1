#include "speaker_text.hpp"

#include <algorithm>
#include <iterator>
#include <string_view>

#include <fmt/format.h>

namespace mw::app {
namespace {

struct Pair {
  std::string_view chinese;
  std::string_view english;
};

// Failed reasons 0..9; reason 4 is told by its sub-reason below.
constexpr Pair kFailed[] = {
    {"没有找到默认的音频输出设备 — 在「设置 → 系统 → 声音」里选一个输出设备，然后重新打开扬声器",
     "No default audio output device - pick one in Settings > System > Sound, then turn the speaker on again"},
    {"Windows 的音频服务没有响应 — 重启「Windows 音频」服务后再试",
     "The Windows audio service did not respond - restart the Windows Audio service and try again"},
    {"这个输出设备不支持音频回环采集 — 换一个默认输出设备，或改用「本机继续播放」",
     "This output device does not support loopback capture - pick another default output, or keep the PC audio "
     "playing"},
    {"读不到输出设备的混音格式 — 换一个默认输出设备再试",
     "Could not read the output device's mix format - pick another default output and try again"},
    {"", ""},
    {"音频回环采集初始化失败 — 换一个默认输出设备，或改用「本机继续播放」",
     "Loopback capture failed to initialise - pick another default output, or keep the PC audio playing"},
    {"音频回环采集无法启动 — 换一个默认输出设备，或改用「本机继续播放」",
     "Loopback capture would not start - pick another default output, or keep the PC audio playing"},
    {"音频回环采集中断了 — 音频设备可能刚被拔出或重新插上；重新打开扬声器即可",
     "Loopback capture broke off - the audio device may have been unplugged; turn the speaker off and on again"},
    {"无法改变本机音量 — 已改为「本机继续播放」，功能不受影响",
     "Could not change this PC's volume - switched to keeping the PC audio playing, which costs you nothing else"},
    {"无法启动音频采集线程 — 重启接收端再试",
     "Could not start the audio capture thread - restart the receiver and try again"},
};
constexpr Pair kFormat[] = {
    {"输出设备报告了 0 个声道，换一个默认输出设备再试",
     "the output device reported 0 channels - pick another default output"},
    {"输出设备报告了 0 采样率，换一个默认输出设备再试",
     "the output device reported a 0 sample rate - pick another default output"},
    {"这个输出设备的混音格式无法读取，换一个默认输出设备再试",
     "this output device mixes in a format we cannot read - pick another default output"},
};

std::string pick(const Pair& p, bool chinese) { return std::string(chinese ? p.chinese : p.english); }

std::string failed_text(const SpeakerStatus& s, bool chinese) {
  if (s.reason == 4) return pick(kFormat[std::min<std::size_t>(s.sub_reason, std::size(kFormat) - 1)], chinese);
  return pick(kFailed[std::min<std::size_t>(s.reason, std::size(kFailed) - 1)], chinese);
}

}  // namespace

std::string speaker_detail_text(const std::optional<SpeakerStatus>& status, bool phone_speaker_on, bool chinese) {
  using Kind = SpeakerStatus::Kind;
  if (!status || status->kind == Kind::Idle)
    return phone_speaker_on ? pick({"开 — 在 iPhone 上关掉它", "On — switch it off on your iPhone"}, chinese)
                            : pick({"关 — 在 iPhone 的声音菜单里打开", "Off — switch it on from your iPhone's sound menu"},
                                   chinese);
  switch (status->kind) {
    case Kind::Failed:
      return failed_text(*status, chinese);
    case Kind::Silent:
      return pick({"已连上，但默认输出设备一直没有声音 — 在「设置 → 系统 → 声音」里换一个默认输出设备",
                   "connected, but the default output device has produced no audio - pick another default output "
                   "in Settings > System > Sound"},
                  chinese);
    case Kind::Dropping:
      return chinese ? std::string("音频在丢帧 — 关掉其他占用音频的软件")
                     : fmt::format("audio is being dropped ({} frames) - close other audio apps", status->dropped);
    case Kind::MuteUndone:
    default:
      return pick({"静音本机会让采集也变静音，已自动取消静音",
                   "muting this PC also silenced the capture, so the mute was undone"},
                  chinese);
  }
}

std::string speaker_problem_text(const SpeakerStatus& status, bool chinese) {
  using Kind = SpeakerStatus::Kind;
  switch (status.kind) {
    case Kind::Silent:
      return pick({"已连上，但默认输出设备一直没有声音 — 在「设置 → 系统 → 声音」里换一个默认输出设备；"
                   "如果声音本来就在耳机或显示器上，请把它改回本机扬声器",
                   "Connected, but the default output device has produced no audio - pick another default output "
                   "in Settings > System > Sound; if your sound is on headphones or a monitor, set it back to this "
                   "PC's speakers"},
                  chinese);
    case Kind::Dropping:
      return chinese ? std::string("音频在丢帧 — 这台电脑处理不过来，关掉其他占用音频的软件再试")
                     : fmt::format(
                           "Audio is being dropped ({} frames) - this PC cannot keep up; close other audio apps and "
                           "try again",
                           status.dropped);
    case Kind::MuteUndone:
      return pick({"静音本机会让采集也变静音，已经自动取消静音，改成本机继续播放",
                   "Muting this PC also silenced the capture, so the mute was undone and this PC keeps playing"},
                  chinese);
    case Kind::Failed:
    case Kind::Idle:
    default:
      return failed_text(status, chinese);
  }
}

}  // namespace mw::app
