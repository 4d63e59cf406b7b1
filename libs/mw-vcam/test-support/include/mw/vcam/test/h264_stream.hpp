// Test streams: a moving pattern encoded with OpenH264, split into raw NAL units.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>
#include <stdexcept>
#include <vector>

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
  ISVCEncoder* enc = nullptr;
  if (WelsCreateSVCEncoder(&enc) != 0 || !enc) throw std::runtime_error("encoder");
  SEncParamBase param{};
  param.iUsageType = CAMERA_VIDEO_REAL_TIME;
  param.fMaxFrameRate = 30;
  param.iPicWidth = width;
  param.iPicHeight = height;
  param.iTargetBitrate = 4'000'000;
  if (enc->Initialize(&param) != 0) throw std::runtime_error("encoder init");
  std::vector<Unit> units;
  for (int t = 0; t < frames; ++t) {
    PatternPicture pic(width, height, t);
    SSourcePicture src{};
    src.iColorFormat = videoFormatI420;
    src.iPicWidth = width;
    src.iPicHeight = height;
    src.iStride[0] = width;
    src.iStride[1] = src.iStride[2] = width / 2;
    src.pData[0] = pic.y.data();
    src.pData[1] = pic.u.data();
    src.pData[2] = pic.v.data();
    src.uiTimeStamp = t * 33;
    SFrameBSInfo info{};
    if (enc->EncodeFrame(&src, &info) != cmResultSuccess) throw std::runtime_error("encode");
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
  enc->Uninitialize();
  WelsDestroySVCEncoder(enc);
  return units;
}

}  // namespace mw::vcam::test
