// I420 to 0x00RRGGBB. This runs over every pixel of every camera picture, so the row loop is
// kept free of calls and branches for the vectoriser (the file is built with -O3). The
// arithmetic is the single-precision one the pictures are defined by, operation for operation,
// so every evaluation order below matches yuv_to_pixel exactly.
#include <vector>

#include "mw/vcam/h264_decoder.hpp"

namespace mw::vcam {

namespace {
constexpr float kY = 1.1643835f;
constexpr float kRv = 1.5960267f;
constexpr float kGu = 0.39176223f;
constexpr float kGv = 0.81296754f;
constexpr float kBu = 2.0172319f;

inline std::uint32_t channel(float v) {
  v = v < 0.0f ? 0.0f : v;
  v = v > 255.0f ? 255.0f : v;
  return static_cast<std::uint32_t>(static_cast<std::int32_t>(v));
}
}  // namespace

std::uint32_t yuv_to_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v) {
  const float yy = static_cast<float>(int{y} - 16) * kY;
  const float r = yy + kRv * static_cast<float>(int{v} - 128);
  const float g = yy - kGu * static_cast<float>(int{u} - 128) - kGv * static_cast<float>(int{v} - 128);
  const float b = yy + kBu * static_cast<float>(int{u} - 128);
  return (channel(r) << 16) | (channel(g) << 8) | channel(b);
}

// Wider vectors where the processor has them; no FMA is enabled, so the results are the same.
__attribute__((target_clones("avx2", "default")))
void i420_to_pixels(const I420View& p, std::uint32_t* out) {
  const std::uint32_t w = p.width, h = p.height;
  if (w == 0 || h == 0) return;
  // The chroma terms of one chroma row, repeated for both pixels of each pair, so the pixel
  // loop reads every array at x.
  const std::uint32_t padded = (w + 1) & ~1u;
  std::vector<float> terms(std::size_t{padded} * 4);
  float* __restrict rv = terms.data();
  float* __restrict gu = rv + padded;
  float* __restrict gv = gu + padded;
  float* __restrict bu = gv + padded;

  for (std::uint32_t row = 0; row < h; ++row) {
    if ((row & 1) == 0) {
      const std::uint8_t* __restrict u = p.u + std::size_t(row / 2) * p.uv_stride;
      const std::uint8_t* __restrict v = p.v + std::size_t(row / 2) * p.uv_stride;
      for (std::uint32_t c = 0; c < padded / 2; ++c) {
        const float fu = static_cast<float>(int{u[c]} - 128);
        const float fv = static_cast<float>(int{v[c]} - 128);
        rv[2 * c] = rv[2 * c + 1] = kRv * fv;
        gu[2 * c] = gu[2 * c + 1] = kGu * fu;
        gv[2 * c] = gv[2 * c + 1] = kGv * fv;
        bu[2 * c] = bu[2 * c + 1] = kBu * fu;
      }
    }
    const std::uint8_t* __restrict y = p.y + std::size_t(row) * p.y_stride;
    std::uint32_t* __restrict o = out + std::size_t(row) * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      const float yy = static_cast<float>(int{y[x]} - 16) * kY;
      float r = yy + rv[x];
      float g = (yy - gu[x]) - gv[x];
      float b = yy + bu[x];
      r = r < 0.0f ? 0.0f : r;
      r = r > 255.0f ? 255.0f : r;
      g = g < 0.0f ? 0.0f : g;
      g = g > 255.0f ? 255.0f : g;
      b = b < 0.0f ? 0.0f : b;
      b = b > 255.0f ? 255.0f : b;
      o[x] = (static_cast<std::uint32_t>(static_cast<std::int32_t>(r)) << 16) |
             (static_cast<std::uint32_t>(static_cast<std::int32_t>(g)) << 8) |
             static_cast<std::uint32_t>(static_cast<std::int32_t>(b));
    }
  }
}

}  // namespace mw::vcam
