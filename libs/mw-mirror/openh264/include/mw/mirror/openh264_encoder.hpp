// Making and configuring an OpenH264 encoder: every encoder of the tree (the share's and the
// mirror's, the simulators', the test streams' and the benchmarks') is set up here from one
// small settings record, so that the parameters they share are written once and what they differ
// in is a named field. Only code that drives the library itself includes this header: it brings
// in the library's own.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <vector>

namespace mw::mirror {

// Everything else stays at the library's defaults (one spatial and one temporal layer, one
// slice, no long-term references).
struct OpenH264Settings {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float frame_rate = 30;
  std::uint32_t bitrate = 0;      // target, bit/s
  std::uint32_t max_bitrate = 0;  // the peak the rate control allows; 0 leaves it unbounded
  std::uint32_t intra_period = 0;  // pictures between IDR pictures; 0: only when asked for one
  // RC_BITRATE_MODE holds the bitrate; RC_QUALITY_MODE lets it float for a steady picture.
  RC_MODES rate_control = RC_BITRATE_MODE;
  bool frame_skip = true;  // the rate control may drop a picture to keep the bitrate
  // CONSTANT_ID repeats the same parameter set ids in every IDR picture, so a receiver that
  // joins late can decode with the last sets it was sent.
  EParameterSetStrategy parameter_sets = CONSTANT_ID;
  ECOMPLEXITY_MODE complexity = LOW_COMPLEXITY;
  int threads = 1;            // 0: as many as the library chooses
  bool high_profile = false;  // High profile, level 5.1, instead of what the library picks
  int trace_level = WELS_LOG_QUIET;
};

// Writes `settings` over `params`, which hold the library's defaults (GetDefaultParams).
void apply_openh264_settings(const OpenH264Settings& settings, SEncParamExt& params);

// Uninitialises (harmless when never initialised) and destroys an instance.
struct OpenH264Release {
  void operator()(ISVCEncoder* encoder) const noexcept;
};
using OpenH264Encoder = std::unique_ptr<ISVCEncoder, OpenH264Release>;

// An instance that logs at `trace_level`, not yet initialised; the error says why not.
std::expected<OpenH264Encoder, std::string> create_openh264_encoder(int trace_level = WELS_LOG_QUIET);

// Initialises a fresh instance for `settings` (the library's defaults with the settings written
// over them) to take I420 pictures; the error carries the library's code.
std::expected<void, std::string> initialise_openh264_encoder(ISVCEncoder& encoder, const OpenH264Settings& settings);

// The two steps together.
std::expected<OpenH264Encoder, std::string> open_openh264_encoder(const OpenH264Settings& settings);

// One I420 picture as EncodeFrame reads it, where it lies: Y rows `width` bytes apart, U and V
// rows width / 2. The library takes non-const planes but only reads them.
SSourcePicture openh264_picture(const std::uint8_t* y, const std::uint8_t* u, const std::uint8_t* v,
                                std::uint32_t width, std::uint32_t height, long long timestamp_ms = 0);

// The Annex-B bytes (start codes kept) of every layer of an encoded picture, in order; empty
// for a skipped one.
std::vector<std::uint8_t> openh264_bitstream(const SFrameBSInfo& info);

}  // namespace mw::mirror
