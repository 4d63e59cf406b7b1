// Window pictures and the small JPEG thumbnails the phone's window list shows.
//
// A captured picture is 32-bit BGRx, rows top to bottom without padding. The thumbnail keeps
// the picture's proportions with its long edge held to a limit, is shrunk by an integer box
// filter and encoded as a baseline 4:2:0 JFIF at quality 72. Bad input is answered with an
// absent result, never an error text: a window without a thumbnail is still listed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "mw/base/bytes.hpp"

namespace mw::os {

// The long edge of a window-list thumbnail.
inline constexpr std::uint32_t kThumbnailEdgeLimit = 960;

// A captured picture: exactly width * height * 4 bytes, blue, green, red and a fourth byte
// that carries no meaning (whatever the capture left there) per pixel.
struct CapturedImage {
  mw::Bytes pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

struct ThumbnailSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const ThumbnailSize&) const = default;
};

// The thumbnail's size: both edges scaled by min(limit / long edge, 1), rounded half away from
// zero, at least 1. Absent when any argument is 0.
std::optional<ThumbnailSize> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t edge_limit);

// Shrinks a BGRx picture to `to` by averaging boxes of source pixels (each output byte the
// truncated mean of its box), written as packed RGB. Target row r takes source rows
// floor(r * height / to.height) up to floor((r + 1) * height / to.height), at least one; columns
// likewise. Empty when a size is 0, the target is larger than the source in either direction,
// or `bgrx` holds fewer than width * height * 4 bytes.
mw::Bytes downscale_bgrx_to_rgb(std::span<const std::uint8_t> bgrx, std::uint32_t width,
                                std::uint32_t height, ThumbnailSize to);

// A packed RGB picture as the thumbnail JPEG (JFIF 1.02, no density unit, baseline, 4:2:0,
// quality 72 on the standard tables, standard Huffman tables). Absent when the buffer is short
// or the encoder fails.
std::optional<mw::Bytes> encode_thumbnail_jpeg(std::span<const std::uint8_t> rgb,
                                               std::uint32_t width, std::uint32_t height);

// A BGRx picture's thumbnail: shrunk by the box filter above to `to` and encoded as
// encode_thumbnail_jpeg does, except that the encoder is handed its YCbCr planes directly (luma,
// and chroma from each 2 x 2 block's sums, with the encoder's own integer weights), so it does
// no colour conversion or chroma averaging; the picture decodes within a level or so of the RGB
// route's. Kept from thumbnail to thumbnail, as one window list does, it makes no new encoder
// and no new buffers once the largest picture has been seen. Not for use by two threads at once.
class ThumbnailEncoder {
 public:
  ThumbnailEncoder();
  ThumbnailEncoder(ThumbnailEncoder&&) noexcept;
  ThumbnailEncoder& operator=(ThumbnailEncoder&&) noexcept;
  ~ThumbnailEncoder();

  // `height` rows of `width` pixels, `stride` (at least width * 4) bytes apart. Absent when
  // `to` is empty or larger than the picture in either direction, or the encoder fails.
  std::optional<mw::Bytes> encode(const std::uint8_t* pixels, std::size_t stride, std::uint32_t width,
                                  std::uint32_t height, ThumbnailSize to);

  struct State;

 private:
  std::unique_ptr<State> s_;
};

// A captured picture's thumbnail JPEG at thumbnail_size, from a ThumbnailEncoder; or absent.
std::optional<mw::Bytes> window_thumbnail_jpeg(std::span<const std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t edge_limit);

}  // namespace mw::os
