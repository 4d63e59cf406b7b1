// I420 to 0x00RRGGBB. This runs over every pixel of every camera picture, so the row loop is
// kept free of calls and branches for the vectoriser (the file is built with -O3). The
// arithmetic is the single-precision one the pictures are defined by, operation for operation,
// so every evaluation order below matches yuv_to_pixel exactly.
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

// Each step of the loop takes a pair of pixels with their shared chroma sample, so the chroma
// terms are computed in registers next to the luma and every array is read in order; the
// vectoriser turns this into 16 pixels a step with AVX-512. The file is built with
// -ffp-contract=off, so no multiply-add is fused on any clone and every clone gives the same
// results as yuv_to_pixel.
namespace {
inline std::uint32_t pack(float yy, float rv, float gu, float gv, float bu) {
  float r = yy + rv;
  float g = (yy - gu) - gv;
  float b = yy + bu;
  r = r < 0.0f ? 0.0f : r;
  r = r > 255.0f ? 255.0f : r;
  g = g < 0.0f ? 0.0f : g;
  g = g > 255.0f ? 255.0f : g;
  b = b < 0.0f ? 0.0f : b;
  b = b > 255.0f ? 255.0f : b;
  return (static_cast<std::uint32_t>(static_cast<std::int32_t>(r)) << 16) |
         (static_cast<std::uint32_t>(static_cast<std::int32_t>(g)) << 8) |
         static_cast<std::uint32_t>(static_cast<std::int32_t>(b));
}
}  // namespace

#if defined(__clang__)
__attribute__((target_clones("avx2", "default")))
#else
__attribute__((target_clones("arch=x86-64-v4", "avx2", "default")))
#endif
void i420_to_pixels(const I420View& p, std::uint32_t* out) {
  const std::uint32_t w = p.width, h = p.height;
  if (w == 0 || h == 0) return;
  const std::uint32_t pairs = w / 2;
  for (std::uint32_t row = 0; row < h; ++row) {
    const std::uint8_t* __restrict u = p.u + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* __restrict v = p.v + std::size_t(row / 2) * p.uv_stride;
    const std::uint8_t* __restrict y = p.y + std::size_t(row) * p.y_stride;
    std::uint32_t* __restrict o = out + std::size_t(row) * w;
    for (std::uint32_t c = 0; c < pairs; ++c) {
      const float fu = static_cast<float>(int{u[c]} - 128);
      const float fv = static_cast<float>(int{v[c]} - 128);
      const float rv = kRv * fv, gu = kGu * fu, gv = kGv * fv, bu = kBu * fu;
      o[2 * c] = pack(static_cast<float>(int{y[2 * c]} - 16) * kY, rv, gu, gv, bu);
      o[2 * c + 1] = pack(static_cast<float>(int{y[2 * c + 1]} - 16) * kY, rv, gu, gv, bu);
    }
    if (w & 1) {
      const float fu = static_cast<float>(int{u[pairs]} - 128);
      const float fv = static_cast<float>(int{v[pairs]} - 128);
      o[w - 1] = pack(static_cast<float>(int{y[w - 1]} - 16) * kY, kRv * fv, kGu * fu, kGv * fv, kBu * fu);
    }
  }
}

}  // namespace mw::vcam
