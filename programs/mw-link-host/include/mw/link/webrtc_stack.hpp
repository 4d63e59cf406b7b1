// The host's own decisions inside each viewer's WebRTC stack: the codecs it offers and their
// payload types, the random ids of streams, and the states the stack reports.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "mw/link/signalling.hpp"  // TurnServer, parse_turn_server

namespace mw::link {

inline constexpr std::uint8_t kH264PayloadType = 102;
inline constexpr std::uint8_t kOpusPayloadType = 111;

struct RtcpFeedback {
  std::string type;
  std::string parameter;
  friend bool operator==(const RtcpFeedback&, const RtcpFeedback&) = default;
};

// What a track can send.
struct CodecCapability {
  std::string mime_type;
  std::uint32_t clock_rate = 0;
  std::uint16_t channels = 0;
  std::string fmtp_line;
  std::vector<RtcpFeedback> rtcp_feedback;
};

CodecCapability h264_codec_parameters(std::string_view profile_level_id);
CodecCapability opus_codec_parameters();

enum class CodecKind { Video, Audio };

struct RegisteredCodec {
  CodecCapability capability;
  std::uint8_t payload_type = 0;
  CodecKind kind = CodecKind::Video;
};

// The codecs a viewer's peer connection may negotiate, by payload type.
struct MediaEngine {
  std::vector<RegisteredCodec> codecs;
  std::expected<void, std::string> register_codec(CodecCapability capability,
                                                  std::uint8_t payload_type, CodecKind kind);
};

std::expected<MediaEngine, std::string> build_media_engine(std::string_view profile_level_id);

// Stream ids and synchronisation sources; no cryptographic strength needed.
std::uint32_t random_u32();

// The stack's connection and gathering states.
enum class ConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
enum class GatheringState { New, Gathering, Complete };

}  // namespace mw::link
