// Pictures of the whole desktop or one window as 32-bit BGRA, shrunk so that the longest edge
// fits a limit and both sides are even (what the H.264 encoder takes), the area-average
// resampler behind the shrinking, and the Annex-B splitter for the encoder's output.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/mirror/encoder.hpp"
#include "mw/os/windows.hpp"

namespace mw::mirror {

// Rows top-down without padding, blue, green, red and an unread fourth byte per pixel;
// exactly width * height * 4 bytes; both sides even and at least 2.
struct CapturedFrame {
  Bytes bgra;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// The size a captured w x h picture is sent at for a longest-edge limit (0: no limit): scaled
// by limit / longest edge (rounded half away from zero) when larger, then each side below 3
// made 2 and the others rounded down to even.
std::pair<std::uint32_t, std::uint32_t> scaled_size(std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t max_edge);

// The window "<pid>:<handle>", when the handle still belongs to that process, or the whole
// virtual screen; absent when anything fails. A capture already at its sent size is handed on
// without a copy.
std::optional<CapturedFrame> capture_window_scaled(std::string_view window_id, std::uint32_t max_edge);
std::optional<CapturedFrame> capture_desktop_scaled(std::uint32_t max_edge);
// The same into buffers kept from picture to picture (a share's capture thread): the picture
// stays in `buffers` until their next capture.
std::optional<os::CapturedView> capture_window_scaled(std::string_view window_id, std::uint32_t max_edge,
                                                      os::CaptureBuffers& buffers);
std::optional<os::CapturedView> capture_desktop_scaled(std::uint32_t max_edge, os::CaptureBuffers& buffers);
// The same straight into the encoder's I420 (the picture's planes in `buffers` until their
// next capture): the scaled picture is converted row pair by row pair as it is scaled, never
// held whole as BGRA; the pixels are exactly bgra_to_i420 of capture_*_scaled's picture.
std::optional<I420View> capture_window_i420(std::string_view window_id, std::uint32_t max_edge,
                                            os::CaptureBuffers& buffers);
std::optional<I420View> capture_desktop_i420(std::uint32_t max_edge, os::CaptureBuffers& buffers);

// dst_width x dst_height x 4 bytes, each the truncated mean of its cell of source pixels (at
// least one pixel per cell, so it also enlarges). Pixels beyond a short `src` are left out of
// their cell; a cell with none stays 0, as does everything when a size is 0.
Bytes downscale_bgra(std::span<const std::uint8_t> src, std::uint32_t src_width, std::uint32_t src_height,
                     std::uint32_t dst_width, std::uint32_t dst_height);

// The NAL units of an Annex-B stream without their start codes; bytes before the first start
// code are dropped and empty units skipped.
std::vector<Bytes> split_annexb(std::span<const std::uint8_t> stream);

}  // namespace mw::mirror
