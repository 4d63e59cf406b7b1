// A generated camera picture (colour bars with a box that moves every frame) and a small
// H.264 encoder over OpenH264 that hands out NAL units without start codes, the way the phone
// sends them: one unit per Video, Sps or Pps frame.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "mw/base/bytes.hpp"

namespace mw::phone_sim {

// A planar 4:2:0 picture (Y full size, U and V half size in both directions).
struct I420Picture {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> y;
  std::vector<std::uint8_t> u;
  std::vector<std::uint8_t> v;
};

// An empty (black) picture; width and height must be even and positive.
I420Picture make_picture(int width, int height);

// Paints picture number `index`: eight vertical colour bars and a white box whose position
// depends on the index, so consecutive pictures differ and motion is visible.
void draw_test_pattern(I420Picture& picture, std::uint64_t index);

struct EncoderSettings {
  int width = 640;
  int height = 480;
  int fps = 30;
  int bitrate_bps = 1'000'000;
  int key_frame_interval = 60;  // pictures between IDR pictures
};

// One NAL unit without its start code. The type is the low five bits of the first byte.
int nal_type(std::span<const std::uint8_t> nal);

// The NAL units of an Annex-B stream, start codes removed; bytes before the first start code
// are dropped.
std::vector<mw::Bytes> split_annexb(std::span<const std::uint8_t> stream);

class H264Encoder {
 public:
  // Fails with the encoder's complaint (an odd or zero size, a library error).
  static std::expected<H264Encoder, std::string> create(const EncoderSettings& settings);

  H264Encoder(H264Encoder&&) noexcept;
  H264Encoder& operator=(H264Encoder&&) noexcept;
  ~H264Encoder();

  // The NAL units of one picture in bitstream order (an IDR picture starts with SPS and PPS).
  // Empty when the rate control skipped the picture. The picture must have the encoder's size.
  std::vector<mw::Bytes> encode(const I420Picture& picture, std::uint64_t timestamp_ms);

  // The next picture is coded as an IDR picture (a receiver asked for a key frame).
  void request_key_frame();

  // The current SPS and PPS units.
  std::pair<mw::Bytes, mw::Bytes> parameter_sets();

  const EncoderSettings& settings() const { return settings_; }

 private:
  struct Impl;
  explicit H264Encoder(std::unique_ptr<Impl> impl, EncoderSettings settings);
  std::unique_ptr<Impl> impl_;
  EncoderSettings settings_;
};

}  // namespace mw::phone_sim
