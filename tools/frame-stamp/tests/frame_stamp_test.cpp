#include "mw/tools/frame_stamp.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

namespace mw::tools {
namespace {

// A noisy I420 picture with the stamp, turned into BGRA (studio-range BT.601) and resampled
// to the camera size by nearest neighbour, roughly what coding and scaling do to it.
std::vector<std::uint8_t> stamped_bgra(int w, int h, std::uint64_t number, int dw, int dh, int noise) {
  std::mt19937 rng(static_cast<unsigned>(number));
  std::vector<std::uint8_t> y(static_cast<std::size_t>(w) * h), u(y.size() / 4), v(y.size() / 4);
  for (auto& p : y) p = static_cast<std::uint8_t>(rng() % 256);
  for (auto& p : u) p = static_cast<std::uint8_t>(rng() % 256);
  for (auto& p : v) p = static_cast<std::uint8_t>(rng() % 256);
  draw_frame_stamp(y, u, v, w, h, number);
  std::vector<std::uint8_t> out(static_cast<std::size_t>(dw) * dh * 4);
  for (int r = 0; r < dh; ++r) {
    for (int c = 0; c < dw; ++c) {
      const int sr = r * h / dh, sc = c * w / dw;
      const int jitter = noise ? static_cast<int>(rng() % (2 * noise + 1)) - noise : 0;
      const float yy = 1.164f * static_cast<float>(y[static_cast<std::size_t>(sr) * w + sc] + jitter - 16);
      const float uu = static_cast<float>(u[static_cast<std::size_t>(sr / 2) * (w / 2) + sc / 2] - 128);
      const float vv = static_cast<float>(v[static_cast<std::size_t>(sr / 2) * (w / 2) + sc / 2] - 128);
      auto clamp = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 255.0f)); };
      std::uint8_t* p = &out[(static_cast<std::size_t>(r) * dw + c) * 4];
      p[0] = clamp(yy + 2.017f * uu);
      p[1] = clamp(yy - 0.392f * uu - 0.813f * vv);
      p[2] = clamp(yy + 1.596f * vv);
      p[3] = 255;
    }
  }
  return out;
}

TEST(FrameStamp, ReadsBackThroughConversionNoiseAndScaling) {
  struct Case {
    int w, h;
    std::uint64_t number;
    int dw, dh;
    std::uint32_t expected;
  };
  for (const Case& c : {Case{1280, 720, 0, 1280, 720, 0}, Case{1280, 720, 12345, 1280, 720, 12345},
                        Case{1920, 1080, kStampModulus - 1, 1280, 720, kStampModulus - 1},
                        Case{640, 480, kStampModulus + 7, 1280, 720, 7}, Case{96, 64, 777, 96, 64, 777},
                        Case{1280, 720, 424242, 640, 360, 424242}}) {
    const auto bgra = stamped_bgra(c.w, c.h, c.number, c.dw, c.dh, 30);
    EXPECT_EQ(read_frame_stamp(bgra, c.dw, c.dh), c.expected) << c.w << "x" << c.h << " #" << c.number;
  }
}

TEST(FrameStamp, RefusesAPictureWithoutAValidStamp) {
  auto bgra = stamped_bgra(640, 480, 99, 640, 480, 0);
  ASSERT_EQ(read_frame_stamp(bgra, 640, 480), 99u);
  // One cell flipped (bit 2 of 99 is a zero): the check no longer matches.
  for (int r = 480 - 60; r < 480; ++r)
    for (int c = 2 * 640 / kStampCells; c < 3 * 640 / kStampCells; ++c)
      std::fill_n(&bgra[(static_cast<std::size_t>(r) * 640 + c) * 4], 3, std::uint8_t{255});
  EXPECT_EQ(read_frame_stamp(bgra, 640, 480), std::nullopt);
  EXPECT_EQ(read_frame_stamp(std::vector<std::uint8_t>(640 * 480 * 4, 0), 640, 480), std::nullopt);
  EXPECT_EQ(read_frame_stamp(std::vector<std::uint8_t>(640 * 480 * 4, 255), 640, 480), std::nullopt);
  EXPECT_EQ(read_frame_stamp(bgra, 40, 480), std::nullopt);  // too narrow for its cells
}

TEST(FrameStamp, BgraStampReadsBackAtRingSizes) {
  struct Case {
    int w, h;
    std::uint64_t number;
  };
  for (const Case& c : {Case{1280, 720, 1}, Case{640, 360, 0xFFFFF}, Case{48, 16, 0x12345},
                        Case{1920, 1080, kStampModulus + 7}}) {
    std::vector<std::uint8_t> bgra(static_cast<std::size_t>(c.w) * c.h * 4, 128);
    draw_frame_stamp_bgra(bgra, c.w, c.h, c.number);
    EXPECT_EQ(read_frame_stamp(bgra, c.w, c.h), c.number % kStampModulus) << c.w << "x" << c.h;
  }
}

}  // namespace
}  // namespace mw::tools
