// Test streams: a moving pattern encoded with OpenH264, split into raw NAL units.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "mw/mirror/openh264_encoder.hpp"

namespace mw::vcam::test {

using Unit = std::vector<std::uint8_t>;

// I420 planes of a diagonal gradient that moves with `t`.
struct PatternPicture {
  int width, height;
  std::vector<std::uint8_t> y, u, v;
  PatternPicture(int w, int h, int t)
      : width(w), height(h), y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size()) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) y[std::size_t(r) * w + c] = std::uint8_t(16 + (r + c + 3 * t) % 220);
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[std::size_t(r) * (w / 2) + c] = std::uint8_t(64 + (c + t) % 128);
        v[std::size_t(r) * (w / 2) + c] = std::uint8_t(64 + (r + t) % 128);
      }
  }
};

// Encodes `frames` pictures of the moving pattern; each entry is one NAL unit without its
// start code (SPS, PPS, IDR slice, then P slices).
inline std::vector<Unit> encode_pattern(int width, int height, int frames) {
  auto enc = mirror::open_openh264_encoder({.width = static_cast<std::uint32_t>(width),
                                            .height = static_cast<std::uint32_t>(height),
                                            .frame_rate = 30,
                                            .bitrate = 4'000'000,
                                            .rate_control = RC_QUALITY_MODE,
                                            .parameter_sets = INCREASING_ID});
  if (!enc) throw std::runtime_error(enc.error());
  std::vector<Unit> units;
  for (int t = 0; t < frames; ++t) {
    PatternPicture pic(width, height, t);
    SSourcePicture src = mirror::openh264_picture(pic.y.data(), pic.u.data(), pic.v.data(), static_cast<std::uint32_t>(width),
                                                  static_cast<std::uint32_t>(height), t * 33);
    SFrameBSInfo info{};
    if ((*enc)->EncodeFrame(&src, &info) != cmResultSuccess) throw std::runtime_error("encode");
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      const std::uint8_t* p = layer.pBsBuf;
      for (int n = 0; n < layer.iNalCount; ++n) {
        const int len = layer.pNalLengthInByte[n];
        int skip = (p[2] == 1) ? 3 : 4;  // 00 00 01 or 00 00 00 01
        units.emplace_back(p + skip, p + len);
        p += len;
      }
    }
  }
  return units;
}

}  // namespace mw::vcam::test
