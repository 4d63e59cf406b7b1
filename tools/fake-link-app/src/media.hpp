// The fake app's media: a moving I420 test pattern, an OpenH264 encoder that turns it into frame
// records, an Opus tone, and the app-port lines that carry them.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mw/base/bytes.hpp"

class ISVCEncoder;
struct OpusEncoder;

namespace mw::tools {

struct VideoSettings {
  int width = 640;
  int height = 360;
  int fps = 30;
  int bitrate = 1'000'000;
  int keyint = 60;  // frames between key pictures
};

// One encoded picture in the form of the frame line: length-prefixed units and the current
// parameter sets.
struct EncodedPicture {
  Bytes avcc;
  Bytes sps;
  Bytes pps;
  bool idr = false;
};

// The NAL units of an Annex-B stream, start codes removed.
std::vector<std::span<const std::uint8_t>> split_annexb_units(std::span<const std::uint8_t> stream);

// Each unit behind its length as a 4-byte big-endian number.
Bytes length_prefixed(std::span<const std::span<const std::uint8_t>> units);

// "640033": SPS bytes 1 to 3 in lowercase hexadecimal; empty when the SPS is too short.
std::string profile_level_id(std::span<const std::uint8_t> sps);

// A moving pattern: diagonal gradient bands sliding right and a bright square bouncing.
void draw_test_pattern(std::vector<std::uint8_t>& i420, int width, int height, std::uint64_t frame);

class H264Source {
 public:
  static std::expected<H264Source, std::string> create(const VideoSettings& settings);
  H264Source(H264Source&&) noexcept;
  H264Source& operator=(H264Source&&) = delete;
  ~H264Source();

  // The next picture of the pattern; nothing when the encoder gave no slice for it.
  std::optional<EncodedPicture> next(bool force_idr);

 private:
  explicit H264Source(const VideoSettings& settings) : settings_(settings) {}
  VideoSettings settings_;
  ISVCEncoder* encoder_ = nullptr;
  std::vector<std::uint8_t> i420_;
  std::uint64_t frame_ = 0;
  Bytes sps_;
  Bytes pps_;
};

class OpusTone {
 public:
  static std::expected<OpusTone, std::string> create();
  OpusTone(OpusTone&&) noexcept;
  OpusTone& operator=(OpusTone&&) = delete;
  ~OpusTone();
  // One 20 ms packet of a 440 Hz tone, 48 kHz stereo.
  std::optional<Bytes> next();

 private:
  OpusTone() = default;
  OpusEncoder* encoder_ = nullptr;
  std::uint64_t sample_ = 0;
};

// {"avcc":…,"pps":…,"sps":…,"timestampMicros":N}
std::string frame_line(const EncodedPicture& picture, std::uint64_t timestamp_micros);
// {"audio":…,"durationMicros":N}
std::string audio_line(std::span<const std::uint8_t> packet, std::uint64_t duration_micros);
// The main program's answer to a grant line {"grant":{"canControl":B},"viewer":N}:
// {"role":{"canControl":B},"viewer":N}; nothing for any other line.
std::optional<std::string> role_answer_for(std::string_view host_line);

}  // namespace mw::tools
