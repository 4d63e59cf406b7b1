#include "mw/protocol/media_messages.hpp"

#include <fmt/format.h>

#include "json_body.hpp"

namespace mw::protocol {

std::expected<StreamMetadata, mw::json::Error> decode_stream_metadata(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<StreamMetadata>(payload);
}

std::expected<AudioPacket, mw::json::Error> decode_audio_packet(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<AudioPacket>(payload);
}

std::expected<FeatureStateSnapshot, mw::json::Error> decode_feature_state(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<FeatureStateSnapshot>(payload);
}

mw::Bytes encode_feature_control(const FeatureControl& control) {
  return detail::frame_record(FrameKind::FeatureControl, control);
}

mw::Bytes encode_camera_command(const CameraCommand& command) {
  return detail::frame_record(FrameKind::CameraCommand, command);
}

mw::Bytes encode_audio_packet(FrameKind kind, const AudioPacket& packet) {
  return detail::frame_record(kind, packet);
}

std::string video_size_label(const StreamMetadata& metadata) {
  switch (metadata.height) {
    case 480: return "480p";
    case 720: return "720p";
    case 1080: return "1080p";
    case 1440: return "1440p";
    case 2160: return "4K";
    default: return fmt::format("{}x{}", metadata.width, metadata.height);
  }
}

}  // namespace mw::protocol
