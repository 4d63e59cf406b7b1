// Why a capture of the PC's sound (or a master-volume call) failed, with a sentence of advice
// for the user in English or Chinese.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace mw::loopback {

enum class LoopbackErrorKind : std::uint8_t {
  NoOutputDevice,
  ComInit,
  Activate,
  MixFormat,
  Unsupported,
  Initialize,
  Start,
  Capture,
  Volume,
  ThreadSpawn,
};

enum class MixFormatError : std::uint8_t { NoChannels, NoSampleRate, SampleFormat };

struct LoopbackError {
  LoopbackErrorKind kind = LoopbackErrorKind::ThreadSpawn;
  std::int32_t code = 0;  // the HRESULT, for the kinds that carry one
  MixFormatError reason = MixFormatError::NoChannels;  // for Unsupported

  static LoopbackError coded(LoopbackErrorKind kind, std::int32_t code) { return {kind, code, {}}; }
  static LoopbackError unsupported(MixFormatError reason) { return {LoopbackErrorKind::Unsupported, 0, reason}; }
  bool operator==(const LoopbackError&) const = default;
};

// "Activate(-2004287484)", "Unsupported(NoChannels)", "ThreadSpawn".
std::string debug_text(const LoopbackError& error);

// The advice sentence of the error, in Chinese when `chinese`.
std::string_view loopback_error_advice(const LoopbackError& error, bool chinese);

}  // namespace mw::loopback
