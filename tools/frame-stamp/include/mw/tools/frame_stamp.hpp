// A picture number drawn as a bar of black and white cells along the bottom of a picture, large
// enough to survive H.264 coding and any scaling to a camera size.
//
// The bar is the bottom eighth of the picture (at least 8 rows), split across the width into
// 24 cells: 20 bits of the number, least significant first, then a 4-bit check (the complement of
// the sum of the number's five nibbles, so that neither a black nor a white bar reads). A cell is white (luma 235) for a one and black (luma 16) for a zero,
// with neutral chroma, so in a BGRA picture all three colours of a cell read alike.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

namespace mw::tools {

inline constexpr int kStampCells = 24;
inline constexpr std::uint32_t kStampModulus = 1u << 20;

namespace stamp_detail {
inline std::uint32_t check_of(std::uint32_t number) {
  std::uint32_t sum = 0;
  for (int n = 0; n < 5; ++n) sum += (number >> (4 * n)) & 0xF;
  return ~sum & 0xF;
}
inline std::uint32_t bits_of(std::uint32_t number) {
  number %= kStampModulus;
  return number | (check_of(number) << 20);
}
struct Band {
  int top, bottom;
};
inline Band band(int height) {
  const int rows = height / 8 < 8 ? (height < 8 ? height : 8) : height / 8;
  return {height - rows, height};
}
}  // namespace stamp_detail

// Draws the stamp of `number` (taken modulo 2^20) into an I420 picture with even sizes.
inline void draw_frame_stamp(std::span<std::uint8_t> y, std::span<std::uint8_t> u,
                             std::span<std::uint8_t> v, int width, int height, std::uint64_t number) {
  const std::uint32_t bits = stamp_detail::bits_of(static_cast<std::uint32_t>(number % kStampModulus));
  const auto b = stamp_detail::band(height);
  const int cw = width / 2;
  for (int row = b.top; row < b.bottom; ++row) {
    for (int col = 0; col < width; ++col) {
      const int cell = col * kStampCells / width;
      y[static_cast<std::size_t>(row) * width + col] = ((bits >> cell) & 1) ? 235 : 16;
    }
  }
  for (int row = b.top / 2; row < height / 2; ++row) {
    for (int col = 0; col < cw; ++col) {
      u[static_cast<std::size_t>(row) * cw + col] = 128;
      v[static_cast<std::size_t>(row) * cw + col] = 128;
    }
  }
}

// Draws the stamp of `number` into a BGRA picture (rows of width * 4 bytes), as a camera feed
// that is not coded first carries it.
inline void draw_frame_stamp_bgra(std::span<std::uint8_t> bgra, int width, int height,
                                  std::uint64_t number) {
  const std::uint32_t bits = stamp_detail::bits_of(static_cast<std::uint32_t>(number % kStampModulus));
  const auto b = stamp_detail::band(height);
  for (int row = b.top; row < b.bottom; ++row) {
    for (int col = 0; col < width; ++col) {
      const std::uint8_t level = ((bits >> (col * kStampCells / width)) & 1) ? 235 : 16;
      std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(row) * width + col) * 4;
      p[0] = p[1] = p[2] = level;
      p[3] = 255;
    }
  }
}

// Reads the stamp back from a BGRA picture (rows of width * 4 bytes): each cell's middle half
// is averaged; nullopt when the picture is too small or the check does not match.
inline std::optional<std::uint32_t> read_frame_stamp(std::span<const std::uint8_t> bgra, int width,
                                                     int height) {
  if (width < kStampCells * 2 || height < 16) return std::nullopt;
  if (bgra.size() < static_cast<std::size_t>(width) * height * 4) return std::nullopt;
  const auto b = stamp_detail::band(height);
  const int rows = b.bottom - b.top;
  const int r0 = b.top + rows / 4, r1 = b.bottom - rows / 4;
  std::uint32_t bits = 0;
  for (int cell = 0; cell < kStampCells; ++cell) {
    const int c0 = cell * width / kStampCells, c1 = (cell + 1) * width / kStampCells;
    const int q = (c1 - c0) / 4;
    std::uint64_t sum = 0, count = 0;
    for (int row = r0; row < r1; ++row) {
      for (int col = c0 + q; col < c1 - q; ++col) {
        const std::uint8_t* p = bgra.data() + (static_cast<std::size_t>(row) * width + col) * 4;
        sum += p[0] + p[1] + p[2];
        count += 3;
      }
    }
    if (count == 0) return std::nullopt;
    if (sum / count >= 128) bits |= 1u << cell;
  }
  const std::uint32_t number = bits & (kStampModulus - 1);
  if ((bits >> 20) != stamp_detail::check_of(number)) return std::nullopt;
  return number;
}

}  // namespace mw::tools
