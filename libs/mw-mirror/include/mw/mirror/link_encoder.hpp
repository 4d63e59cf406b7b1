// The encoding state of one screen share: its quality tier (frame rate, bitrate, longest
// edge), what it shows, and the link encoder, re-created on every change so that the host
// always gets an IDR picture with its parameter sets afterwards.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "mw/link_lines/records.hpp"
#include "mw/mirror/encoder.hpp"

namespace mw::mirror {

// The tier and the target are the ones the link's lines carry.
using link_lines::QualityTier;
using link_lines::tier_from_word;
using link_lines::tier_word;
std::uint32_t tier_frame_rate(QualityTier tier);
std::uint32_t tier_bitrate(QualityTier tier);
std::uint32_t tier_max_edge(QualityTier tier);  // 1920, 1600, 1280

using link_lines::CaptureTarget;
// "desktop", "current" or "app".
std::string_view capture_target_word(const CaptureTarget& target);

// Virtual-screen coordinates of a captured rectangle.
struct CaptureRect {
  double x = 0, y = 0, width = 0, height = 0;
  bool operator==(const CaptureRect&) const = default;
};

struct LinkEncoderState {
  std::optional<CaptureRect> area;
  std::optional<H264Encoder> encoder;  // absent when the last creation failed
  CaptureTarget target;
  std::optional<std::pair<std::uint32_t, std::uint32_t>> last_size;
  bool key_frame_requested = true;
  QualityTier tier = QualityTier::Auto;
  std::uint64_t frames = 0;
};

LinkEncoderState new_tier_encoder(QualityTier tier);
// A fresh encoder for the state's tier (none if it cannot be made), a forgotten size and a key
// picture requested.
void reset_link_encoder(LinkEncoderState& state);
// Re-creates the encoder when the target differs; whether it did.
bool set_capture_target(LinkEncoderState& state, const CaptureTarget& target);

}  // namespace mw::mirror
