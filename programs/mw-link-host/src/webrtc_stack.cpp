#include "mw/link/webrtc_stack.hpp"

#include <fmt/format.h>

#include <random>

namespace mw::link {

CodecCapability h264_codec_parameters(std::string_view profile_level_id) {
  return CodecCapability{
      .mime_type = "video/H264",
      .clock_rate = 90000,
      .channels = 0,
      .fmtp_line = fmt::format("level-asymmetry-allowed=1;packetization-mode=1;profile-level-id={}",
                               profile_level_id),
      // Only requests for a key picture: we packetise ourselves and keep no retransmission
      // buffer, so a plain NACK could not be served.
      .rtcp_feedback = {{"nack", "pli"}, {"ccm", "fir"}},
  };
}

CodecCapability opus_codec_parameters() {
  return CodecCapability{
      .mime_type = "audio/opus",
      .clock_rate = 48000,
      .channels = 2,
      .fmtp_line = "minptime=10;useinbandfec=1",
      .rtcp_feedback = {},
  };
}

std::expected<void, std::string> MediaEngine::register_codec(CodecCapability capability,
                                                             std::uint8_t payload_type,
                                                             CodecKind kind) {
  if (payload_type > 127) return std::unexpected(fmt::format("payload type {} is not 7 bits", payload_type));
  for (const auto& c : codecs)
    if (c.payload_type == payload_type)
      return std::unexpected(fmt::format("payload type {} is already registered", payload_type));
  codecs.push_back(RegisteredCodec{std::move(capability), payload_type, kind});
  return {};
}

std::expected<MediaEngine, std::string> build_media_engine(std::string_view profile_level_id) {
  MediaEngine engine;
  if (auto r = engine.register_codec(h264_codec_parameters(profile_level_id), kH264PayloadType,
                                     CodecKind::Video);
      !r)
    return std::unexpected(r.error());
  if (auto r = engine.register_codec(opus_codec_parameters(), kOpusPayloadType, CodecKind::Audio); !r)
    return std::unexpected(r.error());
  return engine;
}

std::uint32_t random_u32() {
  thread_local std::mt19937_64 engine{std::random_device{}()};
  const std::uint64_t v = engine();
  return static_cast<std::uint32_t>(v ^ (v >> 32));
}

}  // namespace mw::link
