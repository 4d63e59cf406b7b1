// The PC's own sound for a share's viewers: while at least one viewer watches, the loopback
// capture (never muting the PC) mixed to mono, encoded as 20 ms Opus frames and written to the
// link host over the bridge, one JSON line per frame. Audio lines have their own in-flight
// count, so a host that reads slowly loses sound before it holds back the picture.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "link_bridge.hpp"
#include "mw/audio/encoder.hpp"
#include "mw/loopback/ring.hpp"
#include "link_share.hpp"
#include "mw/app/output.hpp"
#include "mw/base/channel.hpp"

namespace mw::app {

struct LinkAudioSettings {
  int application = 2049;  // libopus: general audio
  std::int32_t bitrate = 64000;
  std::chrono::milliseconds report_every{5000};
};

// (left + right) / 2, rounded toward zero.
std::int16_t mix_to_mono(std::int16_t left, std::int16_t right);
// {"audio":"<base64>","durationMicros":20000}
std::string encode_link_audio_line(std::span<const std::uint8_t> packet);

inline constexpr std::size_t kLinkAudioFrameSamples = 960;  // 20 ms at 48 kHz
// One captured 20 ms chunk (48 kHz stereo, 16-bit) to its line for the host, "\n" included:
// mixed to mono in `mono`, encoded, base64 in JSON. Empty when the chunk is short or the
// encoder gives nothing; `packet_bytes` is the Opus packet's size.
std::string link_audio_line(audio::OpusEncoder& encoder, const loopback::LoopbackChunk& chunk,
                            std::span<float, kLinkAudioFrameSamples> mono, std::size_t& packet_bytes);

// The body of the thread "link-audio"; returns when Shutdown comes or every sender is gone.
void link_audio_thread(Receiver<LinkAudioCommand> commands, LinkBridge bridge, LoopOutput output,
                       LinkAudioSettings settings = {});


}  // namespace mw::app
