#include "mw/loopback/errors.hpp"

#include <fmt/format.h>

namespace mw::loopback {

namespace {

std::string_view kind_name(LoopbackErrorKind kind) {
  switch (kind) {
    case LoopbackErrorKind::NoOutputDevice: return "NoOutputDevice";
    case LoopbackErrorKind::ComInit: return "ComInit";
    case LoopbackErrorKind::Activate: return "Activate";
    case LoopbackErrorKind::MixFormat: return "MixFormat";
    case LoopbackErrorKind::Unsupported: return "Unsupported";
    case LoopbackErrorKind::Initialize: return "Initialize";
    case LoopbackErrorKind::Start: return "Start";
    case LoopbackErrorKind::Capture: return "Capture";
    case LoopbackErrorKind::Volume: return "Volume";
    case LoopbackErrorKind::ThreadSpawn: return "ThreadSpawn";
  }
  return "?";
}

std::string_view reason_name(MixFormatError reason) {
  switch (reason) {
    case MixFormatError::NoChannels: return "NoChannels";
    case MixFormatError::NoSampleRate: return "NoSampleRate";
    case MixFormatError::SampleFormat: return "SampleFormat";
  }
  return "?";
}

struct Advice {
  std::string_view english;
  std::string_view chinese;
};

Advice advice(const LoopbackError& e) {
  switch (e.kind) {
    case LoopbackErrorKind::NoOutputDevice:
      return {"No default audio output device - pick one in Settings > System > Sound, then turn the speaker on again",
              "没有找到默认的音频输出设备 — 在「设置 → 系统 → 声音」里选一个输出设备，然后重新打开扬声器"};
    case LoopbackErrorKind::ComInit:
      return {"The Windows audio service did not respond - restart the Windows Audio service and try again",
              "Windows 的音频服务没有响应 — 重启「Windows 音频」服务后再试"};
    case LoopbackErrorKind::Activate:
      return {"This output device does not support loopback capture - pick another default output, or keep the PC "
              "audio playing",
              "这个输出设备不支持音频回环采集 — 换一个默认输出设备，或改用「本机继续播放」"};
    case LoopbackErrorKind::MixFormat:
      return {"Could not read the output device's mix format - pick another default output and try again",
              "读不到输出设备的混音格式 — 换一个默认输出设备再试"};
    case LoopbackErrorKind::Unsupported:
      switch (e.reason) {
        case MixFormatError::NoChannels:
          return {"the output device reported 0 channels - pick another default output",
                  "输出设备报告了 0 个声道，换一个默认输出设备再试"};
        case MixFormatError::NoSampleRate:
          return {"the output device reported a 0 sample rate - pick another default output",
                  "输出设备报告了 0 采样率，换一个默认输出设备再试"};
        case MixFormatError::SampleFormat:
          break;
      }
      return {"this output device mixes in a format we cannot read - pick another default output",
              "这个输出设备的混音格式无法读取，换一个默认输出设备再试"};
    case LoopbackErrorKind::Initialize:
      return {"Loopback capture failed to initialise - pick another default output, or keep the PC audio playing",
              "音频回环采集初始化失败 — 换一个默认输出设备，或改用「本机继续播放」"};
    case LoopbackErrorKind::Start:
      return {"Loopback capture would not start - pick another default output, or keep the PC audio playing",
              "音频回环采集无法启动 — 换一个默认输出设备，或改用「本机继续播放」"};
    case LoopbackErrorKind::Capture:
      return {"Loopback capture broke off - the audio device may have been unplugged; turn the speaker off and on "
              "again",
              "音频回环采集中断了 — 音频设备可能刚被拔出或重新插上；重新打开扬声器即可"};
    case LoopbackErrorKind::Volume:
      return {"Could not change this PC's volume - switched to keeping the PC audio playing, which costs you nothing "
              "else",
              "无法改变本机音量 — 已改为「本机继续播放」，功能不受影响"};
    case LoopbackErrorKind::ThreadSpawn:
      break;
  }
  return {"Could not start the audio capture thread - restart the receiver and try again",
          "无法启动音频采集线程 — 重启接收端再试"};
}

}  // namespace

std::string debug_text(const LoopbackError& e) {
  switch (e.kind) {
    case LoopbackErrorKind::ThreadSpawn:
      return std::string(kind_name(e.kind));
    case LoopbackErrorKind::Unsupported:
      return fmt::format("{}({})", kind_name(e.kind), reason_name(e.reason));
    default:
      return fmt::format("{}({})", kind_name(e.kind), e.code);
  }
}

std::string_view loopback_error_advice(const LoopbackError& error, bool chinese) {
  const Advice a = advice(error);
  return chinese ? a.chinese : a.english;
}

}  // namespace mw::loopback
