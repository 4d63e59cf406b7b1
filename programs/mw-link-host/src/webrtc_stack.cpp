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

std::string_view connection_state_name(ConnectionState state) {
  switch (state) {
    case ConnectionState::Unspecified: return "Unspecified";
    case ConnectionState::New: return "new";
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Connected: return "connected";
    case ConnectionState::Disconnected: return "disconnected";
    case ConnectionState::Failed: return "failed";
    case ConnectionState::Closed: return "closed";
  }
  return "Unspecified";
}

PeerEvents::PeerEvents(std::uint64_t viewer_id, Console& console, Hooks hooks)
    : viewer_id_(viewer_id), console_(console), hooks_(std::move(hooks)) {}

void PeerEvents::on_data_channel_arrival(std::expected<std::string, std::string> label,
                                         std::shared_ptr<RtcDataChannel> channel) {
  if (!label) {
    console_.err(fmt::format("[input] a data channel arrived without a readable label: {}", label.error()));
    return;
  }
  if (hooks_.spawn_channel_task) hooks_.spawn_channel_task(std::move(*label), std::move(channel));
}

void PeerEvents::on_peer_state(ConnectionState state) {
  console_.out(fmt::format("[pc] viewer={} state {}", viewer_id_, connection_state_name(state)));
  switch (state) {
    case ConnectionState::Disconnected:
    case ConnectionState::Failed:
    case ConnectionState::Closed:
      connected_->exchange(false);
      break;
    case ConnectionState::Connected:
      connected_->exchange(true);
      attached_->exchange(true);
      if (hooks_.request_key_picture) hooks_.request_key_picture();
      console_.out(fmt::format("[pc] viewer={} attached: forcing a key picture", viewer_id_));
      break;
    default:
      break;
  }
}

void PeerEvents::on_gathering_state(GatheringState state) {
  if (state == GatheringState::Complete) gathering_->notify_one();
}

}  // namespace mw::link
