// H.264 encoding of BGRA pictures with OpenH264: one settings table for the two flavours (the
// share's link encoder pinned to High profile, level 5.1, and the phone mirror's encoder on the
// library's defaults), the BT.601 colour conversion, and the encoder with its cache of the
// latest parameter sets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "mw/base/bytes.hpp"

class ISVCEncoder;

namespace mw::mirror {

struct EncoderSettings {
  std::uint32_t bitrate = 0;       // bit/s, 500000 ... 20000000
  float max_frame_rate = 1;        // 1 ... 120
  std::uint32_t intra_period = 0;  // 12 * ceil(frame rate / 6)
  bool link = false;               // profile High, level 5.1
  bool operator==(const EncoderSettings&) const = default;
};

// The settings for a requested bitrate and frame rate (0 taken as 1, at most 120).
EncoderSettings encoder_settings(std::uint32_t bitrate_bps, std::uint32_t fps, bool link);

// Pictures larger than this are refused rather than handed to the library.
inline constexpr std::uint32_t kMaxLongSide = 3840;
inline constexpr std::uint32_t kMaxShortSide = 2160;

// A picture in the encoder's own input format: the Y plane (width x height), then U and V
// (width / 2 x height / 2 each), rows without padding; both sides even.
struct I420View {
  std::span<const std::uint8_t> planes;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// One OpenH264 instance, made at construction and initialised by its first picture; it belongs
// to one thread at a time.
class H264Encoder {
 public:
  H264Encoder(H264Encoder&& other) noexcept;
  H264Encoder& operator=(H264Encoder&& other) noexcept;
  ~H264Encoder();  // uninitialises and destroys the instance

  const EncoderSettings& settings() const { return settings_; }
  bool initialised() const { return initialised_; }
  std::uint32_t width() const { return width_; }
  std::uint32_t height() const { return height_; }
  // Makes the next picture an IDR picture (ForceIntraFrame).
  void force_intra_frame();

  // The last sequence and picture parameter set units seen (without start codes); empty until
  // the first.
  Bytes sps;
  Bytes pps;

 private:
  H264Encoder(EncoderSettings settings, ISVCEncoder* instance);
  friend std::expected<H264Encoder, std::string> make_encoder(EncoderSettings settings);
  friend bool load_picture(H264Encoder& encoder, std::span<const std::uint8_t> bgra, std::uint32_t width,
                           std::uint32_t height, std::size_t stride);
  friend std::vector<Bytes> encode_loaded(H264Encoder& encoder);
  friend std::vector<Bytes> encode_i420(H264Encoder& encoder, const I420View& picture);
  bool initialise(std::uint32_t width, std::uint32_t height);
  // One picture whose planes lie together at `planes` (sides already checked).
  std::vector<Bytes> encode_planes(const std::uint8_t* planes, std::uint32_t width, std::uint32_t height);

  EncoderSettings settings_;
  ISVCEncoder* instance_ = nullptr;
  bool initialised_ = false;
  std::uint32_t width_ = 0, height_ = 0;
  Bytes i420_;  // the converted picture, kept between pictures
  std::uint32_t loaded_width_ = 0, loaded_height_ = 0;  // of i420_; 0 when nothing is loaded
};

// The error text when the library cannot make an instance.
std::expected<H264Encoder, std::string> make_encoder(EncoderSettings settings);
std::expected<H264Encoder, std::string> new_mirror_encoder(std::uint32_t bitrate_bps, std::uint32_t fps);
std::expected<H264Encoder, std::string> new_link_encoder(std::uint32_t bitrate_bps, std::uint32_t fps);

// Encodes one picture (exactly width * height * 4 bytes, both sides even and non-zero) and
// returns its NAL units without start codes: none for a refused picture, a failure, or a
// picture the rate control skipped. A new size re-initialises the encoder with an IDR picture.
std::vector<Bytes> encode_to_nals(H264Encoder& encoder, std::span<const std::uint8_t> bgra, std::uint32_t width,
                                  std::uint32_t height);

// encode_to_nals in two steps, for a picture read in place from memory another process may be
// overwriting: load_picture converts it (width x height pixels, rows `stride` bytes apart) into
// the encoder's own buffer, false when the size is refused; once the source proved unchanged,
// encode_loaded encodes that buffer (no units when nothing is loaded). A picture loaded and
// then found torn is simply never encoded.
bool load_picture(H264Encoder& encoder, std::span<const std::uint8_t> bgra, std::uint32_t width,
                  std::uint32_t height, std::size_t stride);
std::vector<Bytes> encode_loaded(H264Encoder& encoder);

// encode_to_nals for a picture already in I420 (a capture converted as it was scaled), read
// where it lies: none when its planes are short or a side is odd or zero.
std::vector<Bytes> encode_i420(H264Encoder& encoder, const I420View& picture);

// BT.601 limited range, chroma from the rounded mean of each 2 x 2 block; `i420` receives
// width * height * 3 / 2 bytes (Y, then U, then V). Both sides even.
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::span<std::uint8_t> i420);
// The same from rows `stride` bytes apart (at least width * 4): a wider picture's left part.
void bgra_to_i420(std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height, std::size_t stride,
                  std::span<std::uint8_t> i420);

}  // namespace mw::mirror
