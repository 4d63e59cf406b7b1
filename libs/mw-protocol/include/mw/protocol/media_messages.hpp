// Camera, audio and feature messages: the phone's camera stream parameters, microphone packets
// and feature states; the PC's feature switches, camera choice and its own sound.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::protocol {

// Kind 0, phone to PC: the H.264 stream whose data follows in Video, Sps and Pps frames.
struct StreamMetadata {
  std::int64_t version = 1;
  std::string device_name;
  std::int64_t width = 0;
  std::int64_t height = 0;
  std::int64_t fps = 0;
  std::int64_t bitrate_bps = 0;
  std::string codec = "h264";
  std::optional<mw::Bytes> sps;
  std::optional<mw::Bytes> pps;
  bool operator==(const StreamMetadata&) const = default;
};

// Kinds 6 (the phone's microphone) and 36 (the PC's sound to the phone).
struct AudioPacket {
  mw::Bytes opus_data;  // an Opus packet when codec is "opus", raw PCM otherwise
  std::int64_t sample_rate = 48000;
  std::int64_t channels = 1;
  std::uint64_t timestamp_micros = 0;
  std::string codec = "pcm";
  bool operator==(const AudioPacket&) const = default;
};

enum class Surface : std::uint8_t { Trackpad, Keyboard, CameraPreview, Screen };
enum class CameraPosition : std::uint8_t { Front, Back };
enum class Feature : std::uint8_t {
  Camera,
  Microphone,
  Voice,
  Trackpad,
  Keyboard,
  Screen,
  Speaker,
};

// Kind 8, phone to PC.
struct FeatureStateSnapshot {
  bool camera_on = false;
  bool mic_on = false;
  bool voice_on = false;
  bool trackpad_on = false;
  bool keyboard_on = false;
  Surface active_surface{};
  CameraPosition camera_position = CameraPosition::Back;
  bool screen_on = false;
  bool speaker_on = false;
  std::uint64_t timestamp_micros = 0;
  bool operator==(const FeatureStateSnapshot&) const = default;
};

// Kind 7, PC to phone: switch one feature.
struct FeatureControl {
  Feature feature{};
  bool enabled = false;
  bool operator==(const FeatureControl&) const = default;
};

// Kind 21, PC to phone.
struct CameraCommand {
  CameraPosition position{};
  bool operator==(const CameraCommand&) const = default;
};

std::expected<StreamMetadata, mw::json::Error> decode_stream_metadata(
    std::span<const std::uint8_t> payload);
std::expected<AudioPacket, mw::json::Error> decode_audio_packet(
    std::span<const std::uint8_t> payload);
std::expected<FeatureStateSnapshot, mw::json::Error> decode_feature_state(
    std::span<const std::uint8_t> payload);

mw::Bytes encode_feature_control(const FeatureControl& control);
mw::Bytes encode_camera_command(const CameraCommand& command);
// One record serves two kinds; callers pass SpeakerAudio for the PC's sound.
mw::Bytes encode_audio_packet(FrameKind kind, const AudioPacket& packet);

// "480p", "720p", "1080p", "1440p" or "4K" by height alone; otherwise "<width>x<height>".
std::string video_size_label(const StreamMetadata& metadata);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::Surface> {
  using E = mw::protocol::Surface;
  static constexpr std::array<std::pair<E, std::string_view>, 4> items{{
      {E::Trackpad, "trackpad"},
      {E::Keyboard, "keyboard"},
      {E::CameraPreview, "cameraPreview"},
      {E::Screen, "screen"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::CameraPosition> {
  using E = mw::protocol::CameraPosition;
  static constexpr std::array<std::pair<E, std::string_view>, 2> items{{
      {E::Front, "front"},
      {E::Back, "back"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::Feature> {
  using E = mw::protocol::Feature;
  static constexpr std::array<std::pair<E, std::string_view>, 7> items{{
      {E::Camera, "camera"},
      {E::Microphone, "microphone"},
      {E::Voice, "voice"},
      {E::Trackpad, "trackpad"},
      {E::Keyboard, "keyboard"},
      {E::Screen, "screen"},
      {E::Speaker, "speaker"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::StreamMetadata> {
  using T = mw::protocol::StreamMetadata;
  static constexpr std::string_view name = "StreamMetadata";
  static auto fields() {
    return std::tuple{field("version", &T::version, std::int64_t{1}),
                      field("deviceName", &T::device_name),
                      field("width", &T::width),
                      field("height", &T::height),
                      field("fps", &T::fps),
                      field("bitrateBps", &T::bitrate_bps),
                      field("codec", &T::codec, "h264"),
                      field("sps", &T::sps),
                      field("pps", &T::pps)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::AudioPacket> {
  using T = mw::protocol::AudioPacket;
  static constexpr std::string_view name = "AudioPacket";
  static auto fields() {
    return std::tuple{field("opusData", &T::opus_data),
                      field("sampleRate", &T::sample_rate, std::int64_t{48000}),
                      field("channels", &T::channels, std::int64_t{1}),
                      field("timestampMicros", &T::timestamp_micros, std::uint64_t{0}),
                      field("codec", &T::codec, "pcm")};
  }
};

template <>
struct mw::json::Describe<mw::protocol::FeatureStateSnapshot> {
  using T = mw::protocol::FeatureStateSnapshot;
  static constexpr std::string_view name = "FeatureStateSnapshot";
  static auto fields() {
    return std::tuple{field("cameraOn", &T::camera_on),
                      field("micOn", &T::mic_on),
                      field("voiceOn", &T::voice_on),
                      field("trackpadOn", &T::trackpad_on),
                      field("keyboardOn", &T::keyboard_on),
                      field("activeSurface", &T::active_surface),
                      field("cameraPosition", &T::camera_position,
                            mw::protocol::CameraPosition::Back),
                      field("screenOn", &T::screen_on, false),
                      field("speakerOn", &T::speaker_on, false),
                      field("timestampMicros", &T::timestamp_micros, std::uint64_t{0})};
  }
};

template <>
struct mw::json::Describe<mw::protocol::FeatureControl> {
  using T = mw::protocol::FeatureControl;
  static constexpr std::string_view name = "FeatureControl";
  static auto fields() {
    return std::tuple{field("feature", &T::feature), field("enabled", &T::enabled)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::CameraCommand> {
  using T = mw::protocol::CameraCommand;
  static constexpr std::string_view name = "CameraCommand";
  static auto fields() { return std::tuple{field("position", &T::position)}; }
};
