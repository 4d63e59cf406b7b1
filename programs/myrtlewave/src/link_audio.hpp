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
#include <variant>

#include "link_bridge.hpp"
#include "link_share.hpp"
#include "mw/app/output.hpp"
#include "mw/base/channel.hpp"

namespace mw::app {

namespace link_audio_command {
struct Viewers {
  std::uint64_t count = 0;
  bool operator==(const Viewers&) const = default;
};
struct Shutdown {
  bool operator==(const Shutdown&) const = default;
};
}  // namespace link_audio_command
using LinkAudioCommand = std::variant<link_audio_command::Viewers, link_audio_command::Shutdown>;

struct LinkAudioSettings {
  int application = 2049;  // libopus: general audio
  std::int32_t bitrate = 64000;
  std::chrono::milliseconds report_every{5000};
};

// (left + right) / 2, rounded toward zero.
std::int16_t mix_to_mono(std::int16_t left, std::int16_t right);
// {"audio":"<base64>","durationMicros":20000}
std::string encode_link_audio_line(std::span<const std::uint8_t> packet);

// The body of the thread "link-audio"; returns when Shutdown comes or every sender is gone.
void link_audio_thread(Receiver<LinkAudioCommand> commands, LinkBridge bridge, LoopOutput output,
                       LinkAudioSettings settings = {});

// The share's audio starter: the thread and the feed that sends it the viewer counts.
std::optional<AudioFeed> start_link_audio(LinkBridge bridge, LoopOutput output);

}  // namespace mw::app
