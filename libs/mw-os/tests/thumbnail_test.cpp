#include "mw/os/thumbnail.hpp"

#include <gtest/gtest.h>
#include <jpeglib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace mw::os {
namespace {

mw::Bytes random_bgrx(std::uint32_t w, std::uint32_t h, unsigned seed) {
  std::mt19937 gen(seed);
  mw::Bytes px(std::size_t{w} * h * 4);
  for (auto& b : px) b = static_cast<std::uint8_t>(gen());
  return px;
}

// The filter as written down, one box at a time, for comparison with the real one.
mw::Bytes reference_downscale(const mw::Bytes& src, std::uint64_t w, std::uint64_t h, std::uint64_t tw,
                              std::uint64_t th) {
  mw::Bytes out;
  for (std::uint64_t r = 0; r < th; ++r) {
    const std::uint64_t y0 = r * h / th, y1 = std::min(std::max((r + 1) * h / th, y0 + 1), h);
    for (std::uint64_t c = 0; c < tw; ++c) {
      const std::uint64_t x0 = c * w / tw, x1 = std::min(std::max((c + 1) * w / tw, x0 + 1), w);
      std::uint64_t sum[3] = {0, 0, 0};
      for (std::uint64_t y = y0; y < y1; ++y)
        for (std::uint64_t x = x0; x < x1; ++x)
          for (int k = 0; k < 3; ++k) sum[k] += src[(y * w + x) * 4 + k];
      const std::uint64_t n = (y1 - y0) * (x1 - x0);
      for (int k = 2; k >= 0; --k) out.push_back(static_cast<std::uint8_t>(sum[k] / n));
    }
  }
  return out;
}

struct Decoded {
  std::uint32_t width = 0, height = 0;
  mw::Bytes rgb;
};

Decoded decode(const mw::Bytes& jpeg) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  Decoded d{cinfo.output_width, cinfo.output_height, {}};
  d.rgb.resize(std::size_t{d.width} * d.height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = d.rgb.data() + std::size_t{cinfo.output_scanline} * d.width * 3;
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return d;
}

// Marker segments up to the start of scan: marker byte -> payloads (after the length), in order.
std::multimap<std::uint8_t, mw::Bytes> segments(const mw::Bytes& jpeg) {
  std::multimap<std::uint8_t, mw::Bytes> out;
  std::size_t at = 2;
  while (at + 4 <= jpeg.size() && jpeg[at] == 0xFF) {
    const std::uint8_t marker = jpeg[at + 1];
    const std::size_t len = std::size_t{jpeg[at + 2]} << 8 | jpeg[at + 3];
    out.emplace(marker, mw::Bytes(jpeg.begin() + static_cast<long>(at) + 4,
                                  jpeg.begin() + static_cast<long>(at + 2 + len)));
    if (marker == 0xDA) break;
    at += 2 + len;
  }
  return out;
}

TEST(ThumbnailSize, LongEdgeHeldToTheLimitShortEdgeAtLeastOne) {
  struct Case {
    std::uint32_t w, h, limit;
    ThumbnailSize want;
  } cases[] = {
      {1920, 1080, 960, {960, 540}},
      {1366, 768, 960, {960, 540}},  // 539.73 rounds up
      {3840, 2160, 960, {960, 540}},
      {1, 5000, 960, {1, 960}},
      {5000, 3, 960, {960, 1}},
      {800, 600, 960, {800, 600}},  // never enlarged
      {960, 960, 960, {960, 960}},
      {3, 1920, 960, {2, 960}},  // 1.5 rounds half away from zero
      {4294967295u, 7, 960, {960, 1}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(thumbnail_size(c.w, c.h, c.limit), c.want) << c.w << "x" << c.h;
  EXPECT_EQ(thumbnail_size(0, 5, 960), std::nullopt);
  EXPECT_EQ(thumbnail_size(5, 0, 960), std::nullopt);
  EXPECT_EQ(thumbnail_size(5, 5, 0), std::nullopt);
}

TEST(BoxFilter, MatchesThePlainFilterOnEveryShape) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {
      {3840, 2160, 960, 540}, {1920, 1080, 960, 540}, {1366, 768, 960, 540}, {1, 5000, 1, 960},
      {7, 5, 3, 2},           {5, 5, 5, 5},           {1000, 3, 960, 3},     {3, 2, 2, 1},
      {300, 300, 1, 1},       // a box above 65535 pixels: divided, not multiplied
      {2, 600, 1, 1},         // rows too many for 16-bit sums
  };
  unsigned seed = 1;
  for (const auto& c : cases) {
    const mw::Bytes src = random_bgrx(c.w, c.h, seed++);
    EXPECT_EQ(downscale_bgrx_to_rgb(src, c.w, c.h, {c.tw, c.th}),
              reference_downscale(src, c.w, c.h, c.tw, c.th))
        << c.w << "x" << c.h << " -> " << c.tw << "x" << c.th;
  }
}

TEST(BoxFilter, FourByFourBlocksGiveTheirTruncatedMeanAndTheFourthByteIsIgnored) {
  // Blue runs 0..15 over each 4x4 block (mean 7.5), green is 200 except one 255 (mean 203.4),
  // red is constant; the fourth byte is noise.
  const std::uint32_t w = 3840, h = 2160;
  mw::Bytes src(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &src[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x % 4 + 4 * (y % 4));
      p[1] = x % 4 == 0 && y % 4 == 0 ? 255 : 200;
      p[2] = 90;
      p[3] = static_cast<std::uint8_t>(x * 31 + y * 17);
    }
  const mw::Bytes out = downscale_bgrx_to_rgb(src, w, h, {960, 540});
  ASSERT_EQ(out.size(), 960u * 540 * 3);
  for (std::size_t i = 0; i < out.size(); i += 3) {
    ASSERT_EQ(out[i], 90);
    ASSERT_EQ(out[i + 1], 203);
    ASSERT_EQ(out[i + 2], 7);
  }
}

TEST(BoxFilter, APictureWithinTheLimitIsKeptPixelForPixel) {
  const mw::Bytes src = random_bgrx(640, 480, 7);
  const mw::Bytes out = downscale_bgrx_to_rgb(src, 640, 480, {640, 480});
  ASSERT_EQ(out.size(), 640u * 480 * 3);
  for (std::size_t p = 0; p < 640u * 480; ++p) {
    ASSERT_EQ(out[p * 3], src[p * 4 + 2]);
    ASSERT_EQ(out[p * 3 + 1], src[p * 4 + 1]);
    ASSERT_EQ(out[p * 3 + 2], src[p * 4]);
  }
}

TEST(BoxFilter, RefusesBadSizes) {
  const mw::Bytes src = random_bgrx(8, 8, 3);
  EXPECT_TRUE(downscale_bgrx_to_rgb(src, 8, 8, {9, 8}).empty());
  EXPECT_TRUE(downscale_bgrx_to_rgb(src, 8, 8, {0, 8}).empty());
  EXPECT_TRUE(downscale_bgrx_to_rgb(src, 8, 9, {4, 4}).empty());
}

TEST(WindowThumbnail, EncodesTheShrunkPictureAtTheThumbnailSize) {
  struct Case {
    std::uint32_t w, h, tw, th;
  } cases[] = {{1920, 1080, 960, 540}, {1366, 768, 960, 540}, {1, 5000, 1, 960}};
  for (const auto& c : cases) {
    const auto jpeg = window_thumbnail_jpeg(random_bgrx(c.w, c.h, c.w), c.w, c.h, kThumbnailEdgeLimit);
    ASSERT_TRUE(jpeg) << c.w << "x" << c.h;
    const Decoded d = decode(*jpeg);
    EXPECT_EQ(d.width, c.tw);
    EXPECT_EQ(d.height, c.th);
  }
}

TEST(WindowThumbnail, ASmallPictureDecodesCloseToItsPixels) {
  // A smooth picture survives quality 72 within a few levels on average.
  const std::uint32_t w = 320, h = 200;
  mw::Bytes src(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &src[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(y);
      p[1] = static_cast<std::uint8_t>(128);
      p[2] = static_cast<std::uint8_t>(x * 255 / w);
    }
  const auto jpeg = window_thumbnail_jpeg(src, w, h, kThumbnailEdgeLimit);
  ASSERT_TRUE(jpeg);
  const Decoded d = decode(*jpeg);
  ASSERT_EQ(d.width, w);
  ASSERT_EQ(d.height, h);
  double error = 0;
  for (std::size_t p = 0; p < std::size_t{w} * h; ++p)
    for (int k = 0; k < 3; ++k) error += std::abs(int{d.rgb[p * 3 + k]} - int{src[p * 4 + 2 - k]});
  EXPECT_LT(error / (w * h * 3.0), 2.0);
}

TEST(WindowThumbnail, WritesBaselineJfifWithTheStandardTablesAtQuality72) {
  const auto jpeg = window_thumbnail_jpeg(random_bgrx(1920, 1080, 11), 1920, 1080, kThumbnailEdgeLimit);
  ASSERT_TRUE(jpeg);
  ASSERT_GE(jpeg->size(), 4u);
  EXPECT_EQ((*jpeg)[0], 0xFF);
  EXPECT_EQ((*jpeg)[1], 0xD8);
  EXPECT_EQ((*jpeg)[2], 0xFF);
  EXPECT_EQ((*jpeg)[3], 0xE0) << "APP0 comes first";
  const auto seg = segments(*jpeg);

  // JFIF 1.02, no density unit, 1 x 1, no embedded thumbnail.
  ASSERT_EQ(seg.count(0xE0), 1u);
  EXPECT_EQ(seg.find(0xE0)->second, (mw::Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  EXPECT_EQ(seg.count(0xEE), 0u) << "no Adobe marker";

  // Quantisation: the standard tables scaled by 56 %, written in zig-zag order.
  static constexpr int kLuma[64] = {
      16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
      14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
      18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
      49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
  static constexpr int kChroma[64] = {
      17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99, 24, 26, 56, 99, 99, 99,
      99, 99, 47, 66, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
      99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
  static constexpr int kZigZag[64] = {
      0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
      41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
      30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};
  auto table = [](std::uint8_t id, const int* base) {
    mw::Bytes t{id};
    for (int i = 0; i < 64; ++i)
      t.push_back(static_cast<std::uint8_t>(std::clamp((base[kZigZag[i]] * 56 + 50) / 100, 1, 255)));
    return t;
  };
  std::vector<mw::Bytes> dqt;
  for (auto [it, end] = seg.equal_range(0xDB); it != end; ++it) dqt.push_back(it->second);
  EXPECT_EQ(dqt, (std::vector<mw::Bytes>{table(0, kLuma), table(1, kChroma)}));

  // Baseline frame, 960 x 540, Y sampled 2x2 against 1x1 chroma (4:2:0).
  ASSERT_EQ(seg.count(0xC0), 1u);
  EXPECT_EQ(seg.find(0xC0)->second,
            (mw::Bytes{8, 0x02, 0x1C, 0x03, 0xC0, 3, 1, 0x22, 0, 2, 0x11, 1, 3, 0x11, 1}));
  for (std::uint8_t sof : {0xC1, 0xC2, 0xC3, 0xC9, 0xCA}) EXPECT_EQ(seg.count(sof), 0u);
  EXPECT_EQ(seg.count(0xDD), 0u) << "no restart interval";

  // Huffman tables of the standard: class/id, the 16 code-length counts, DC symbols in full.
  std::map<std::uint8_t, mw::Bytes> dht;
  for (auto [it, end] = seg.equal_range(0xC4); it != end; ++it) dht[it->second[0]] = it->second;
  ASSERT_EQ(dht.size(), 4u);
  auto counts = [&](std::uint8_t id) { return mw::Bytes(dht[id].begin() + 1, dht[id].begin() + 17); };
  auto symbols = [&](std::uint8_t id) { return mw::Bytes(dht[id].begin() + 17, dht[id].end()); };
  const mw::Bytes dc_symbols{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  EXPECT_EQ(counts(0x00), (mw::Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(symbols(0x00), dc_symbols);
  EXPECT_EQ(counts(0x01), (mw::Bytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0}));
  EXPECT_EQ(symbols(0x01), dc_symbols);
  EXPECT_EQ(counts(0x10), (mw::Bytes{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D}));
  const mw::Bytes ac_luma = symbols(0x10), ac_chroma = symbols(0x11);
  EXPECT_EQ(ac_luma.size(), 162u);
  EXPECT_EQ(mw::Bytes(ac_luma.begin(), ac_luma.begin() + 8),
            (mw::Bytes{0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12}));
  EXPECT_EQ(counts(0x11), (mw::Bytes{0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77}));
  EXPECT_EQ(ac_chroma.size(), 162u);
  EXPECT_EQ(mw::Bytes(ac_chroma.begin(), ac_chroma.begin() + 8),
            (mw::Bytes{0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21}));

  EXPECT_EQ(jpeg->at(jpeg->size() - 2), 0xFF);
  EXPECT_EQ(jpeg->back(), 0xD9);
}

TEST(WindowThumbnail, DecodesCloseToThePictureEncodedFromItsRgbRows) {
  // The thumbnail hands the encoder YCbCr it worked out itself; the same picture's RGB rows
  // through the encoder's own conversion must decode to nearly the same pixels. The colour
  // changes with every 2 x 2 block of the thumbnail (each block one chroma sample), so that a
  // chroma sample written to the wrong block, or the wrong weights, show; on blocks of one
  // colour both routes round alike. Sizes that are not whole blocks or chroma pairs check the
  // edges the encoder pads: odd widths and heights, pictures smaller than a block, one within
  // the limit (read as it is) and one shrunk by half.
  struct Case {
    std::uint32_t w, h, block;
  } cases[] = {{333, 251, 2}, {17, 9, 2}, {2, 3, 2}, {1, 31, 2}, {960, 540, 2}, {1920, 1080, 4}};
  for (const auto& c : cases) {
    mw::Bytes src(std::size_t{c.w} * c.h * 4);
    std::mt19937 gen(c.w * 7 + c.h);
    for (std::uint32_t y = 0; y < c.h; y += c.block)
      for (std::uint32_t x = 0; x < c.w; x += c.block) {
        const std::uint32_t colour = gen();
        for (std::uint32_t dy = y; dy < std::min(y + c.block, c.h); ++dy)
          for (std::uint32_t dx = x; dx < std::min(x + c.block, c.w); ++dx)
            for (int k = 0; k < 4; ++k)
              src[(std::size_t{dy} * c.w + dx) * 4 + k] = static_cast<std::uint8_t>(colour >> (8 * k));
      }
    const auto size = thumbnail_size(c.w, c.h, kThumbnailEdgeLimit);
    ASSERT_TRUE(size);
    const auto direct = window_thumbnail_jpeg(src, c.w, c.h, kThumbnailEdgeLimit);
    const auto via_rgb = encode_thumbnail_jpeg(downscale_bgrx_to_rgb(src, c.w, c.h, *size), size->width, size->height);
    ASSERT_TRUE(direct && via_rgb) << c.w << "x" << c.h;
    const Decoded a = decode(*direct), b = decode(*via_rgb);
    ASSERT_EQ(a.width, size->width);
    ASSERT_EQ(a.height, size->height);
    ASSERT_EQ(a.rgb.size(), b.rgb.size());
    int worst = 0;
    double total = 0;
    for (std::size_t i = 0; i < a.rgb.size(); ++i) {
      const int d = std::abs(int{a.rgb[i]} - int{b.rgb[i]});
      worst = std::max(worst, d);
      total += d;
    }
    EXPECT_LE(worst, 4) << c.w << "x" << c.h;
    EXPECT_LT(total / static_cast<double>(a.rgb.size()), 0.1) << c.w << "x" << c.h;
  }
}

TEST(WindowThumbnail, ShrinkingOnTheWayIntoTheEncoderGivesTheShrunkPicturesJpeg) {
  // The box filter's rows go to the encoder as they are made: the same file as when the shrunk
  // picture is encoded at its own size. Ratios with and without a repeating pattern, a strip.
  struct Case {
    std::uint32_t w, h;
  } cases[] = {{2560, 1440}, {1366, 768}, {1919, 1081}, {1, 5000}};
  for (const auto& c : cases) {
    const mw::Bytes src = random_bgrx(c.w, c.h, c.h);
    const auto size = thumbnail_size(c.w, c.h, kThumbnailEdgeLimit);
    ASSERT_TRUE(size);
    const mw::Bytes rgb = downscale_bgrx_to_rgb(src, c.w, c.h, *size);
    mw::Bytes shrunk(rgb.size() / 3 * 4, 0xA5);
    for (std::size_t p = 0; p < rgb.size() / 3; ++p)
      for (int k = 0; k < 3; ++k) shrunk[p * 4 + k] = rgb[p * 3 + 2 - k];
    const auto direct = window_thumbnail_jpeg(src, c.w, c.h, kThumbnailEdgeLimit);
    ASSERT_TRUE(direct) << c.w << "x" << c.h;
    EXPECT_TRUE(direct == window_thumbnail_jpeg(shrunk, size->width, size->height, kThumbnailEdgeLimit))
        << c.w << "x" << c.h;
  }
}

TEST(WindowThumbnail, AbsentForShortBuffersZeroSizesAndWrappingSizes) {
  const mw::Bytes px = random_bgrx(16, 16, 5);
  EXPECT_TRUE(window_thumbnail_jpeg(px, 16, 16, 960));
  EXPECT_FALSE(window_thumbnail_jpeg(std::span(px).first(px.size() - 1), 16, 16, 960));
  EXPECT_FALSE(window_thumbnail_jpeg(px, 0, 16, 960));
  EXPECT_FALSE(window_thumbnail_jpeg(px, 16, 0, 960));
  EXPECT_FALSE(window_thumbnail_jpeg(px, 16, 16, 0));
  // Byte counts of exactly 2^32 and 2^34: 0 in 32-bit arithmetic, so a short buffer would pass.
  EXPECT_FALSE(window_thumbnail_jpeg(px, 65536, 16384, 960));
  EXPECT_FALSE(window_thumbnail_jpeg(px, 65536, 65536, 960));
  EXPECT_FALSE(window_thumbnail_jpeg({}, 4294967295u, 4294967295u, 960));
  EXPECT_FALSE(encode_thumbnail_jpeg(std::span(px).first(16 * 16 * 3 - 1), 16, 16));
  // Wider than a JPEG may be: the encoder's own refusal comes back as absent, and a kept
  // encoder still makes the next thumbnail as a fresh one does.
  const mw::Bytes wide = random_bgrx(70000, 1, 6);
  EXPECT_FALSE(window_thumbnail_jpeg(wide, 70000, 1, 70000));
  ThumbnailEncoder kept;
  EXPECT_FALSE(kept.encode(wide.data(), wide.size(), 70000, 1, {70000, 1}));
  EXPECT_EQ(kept.encode(px.data(), 16 * 4, 16, 16, {16, 16}), window_thumbnail_jpeg(px, 16, 16, 960));
  EXPECT_FALSE(kept.encode(px.data(), 16 * 4, 16, 16, {17, 16}));
  EXPECT_FALSE(kept.encode(px.data(), 16 * 4, 16, 16, {16, 0}));
}

}  // namespace
}  // namespace mw::os
