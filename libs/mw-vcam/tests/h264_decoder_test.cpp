#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mw/vcam/test/h264_stream.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::vcam {
namespace {

using ::testing::StartsWith;
using test::Unit;

TEST(ColourConversion, KnownPixels) {
  struct Case {
    std::uint8_t y, u, v;
    std::uint32_t pixel;
  } cases[] = {
      {16, 128, 128, 0x00000000},   // limited-range black
      {235, 128, 128, 0x00FFFFFF},  // limited-range white
      {255, 128, 128, 0x00FFFFFF},  // above white clamps
      {0, 128, 128, 0x00000000},    // below black clamps
      {126, 128, 128, 0x00808080},  // mid grey: (126 - 16) x 1.1643835 = 128.08
      {81, 90, 240, 0x00FE0000},    // BT.601 red
      {145, 54, 34, 0x0000FF00},    // BT.601 green
      {41, 240, 110, 0x000000FF},   // BT.601 blue
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.u) << "," << int(c.v));
    EXPECT_EQ(yuv_to_pixel(c.y, c.u, c.v), c.pixel);
    // The plane converter agrees, pixel for pixel, with the one-pixel formulas.
    const std::uint8_t y[4] = {c.y, c.y, c.y, c.y};
    std::uint32_t out[4] = {};
    i420_to_pixels({y, &c.u, &c.v, 2, 1, 2, 2}, out);
    EXPECT_THAT(out, ::testing::Each(c.pixel));
  }
}

// Odd sizes and padded strides: each pixel takes the chroma sample at (x / 2, y / 2).
TEST(ColourConversion, ChromaIsSharedByTwoByTwoBlocksAndStridesAreHonoured) {
  const std::uint32_t w = 5, h = 3;
  const int ys = 8, cs = 4;
  std::vector<std::uint8_t> y(ys * h), u(cs * 2), v(cs * 2);
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) y[r * ys + c] = std::uint8_t(30 + 20 * r + 7 * c);
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) {
      u[r * cs + c] = std::uint8_t(100 + 10 * c + 30 * r);
      v[r * cs + c] = std::uint8_t(150 - 15 * c - 20 * r);
    }
  std::vector<std::uint32_t> out(w * h);
  i420_to_pixels({y.data(), u.data(), v.data(), ys, cs, w, h}, out.data());
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c) {
      SCOPED_TRACE(testing::Message() << "x=" << c << " y=" << r);
      EXPECT_EQ(out[r * w + c], yuv_to_pixel(y[r * ys + c], u[(r / 2) * cs + c / 2], v[(r / 2) * cs + c / 2]));
    }
}

TEST(FramingCheck, LengthPrefixedUnits) {
  struct Case {
    const char* name;
    Unit unit;
    bool prefixed;
  } cases[] = {
      {"8 bytes are never prefixed", {0, 0, 0, 4, 0x65, 1, 2, 3}, false},
      {"start code: L = 1", {0, 0, 0, 1, 0x67, 1, 2, 3, 4, 5}, false},
      {"9 bytes with L = length - 4", {0, 0, 0, 5, 0x65, 1, 2, 3, 4}, true},
      {"20 bytes with L = 10", Unit{0, 0, 0, 10, 0x65, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}, true},
      {"L larger than the unit", {0, 0, 1, 0, 0x65, 1, 2, 3, 4, 5}, false},
      {"ordinary slice header", {0x65, 0x88, 0x84, 0x00, 0x33, 1, 2, 3, 4, 5}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(looks_length_prefixed(c.unit), c.prefixed);
  }
}

class Decoder : public ::testing::Test {
 protected:
  void SetUp() override {
    auto d = new_h264_decoder();
    ASSERT_TRUE(d) << d.error();
    decoder_.emplace(std::move(*d));
  }
  H264Decoder& d() { return *decoder_; }
  std::optional<H264Decoder> decoder_;
};

TEST_F(Decoder, DecodesAnEncodedStream) {
  const auto units = test::encode_pattern(64, 48, 5);
  ASSERT_GE(units.size(), 7u);
  ASSERT_EQ(units[0][0] & 0x1F, 7);
  ASSERT_EQ(units[1][0] & 0x1F, 8);
  int pictures = 0;
  for (const auto& u : units) pictures += decode_video_unit(d(), u);
  EXPECT_EQ(pictures, 5);
  EXPECT_EQ(d().frames, 5u);
  EXPECT_EQ(d().refused, 0u);
  EXPECT_EQ(d().width, 64u);
  EXPECT_EQ(d().height, 48u);
  EXPECT_FALSE(d().last_error);
  ASSERT_TRUE(d().latest);
  EXPECT_EQ(d().latest->pixels.size(), 64u * 48u);
  EXPECT_THAT(nal_types_text(d()), StartsWith("7 8 5 1"));
  // The last picture is the last pattern within coding loss, and every top byte is clear.
  const test::PatternPicture src(64, 48, 4);
  double error = 0;
  for (std::uint32_t r = 0; r < 48; ++r)
    for (std::uint32_t c = 0; c < 64; ++c) {
      const std::uint32_t got = d().latest->pixels[r * 64 + c];
      ASSERT_EQ(got >> 24, 0u);
      const std::uint32_t want = yuv_to_pixel(src.y[r * 64 + c], src.u[(r / 2) * 32 + c / 2], src.v[(r / 2) * 32 + c / 2]);
      for (int shift : {0, 8, 16}) error += std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF));
    }
  EXPECT_LT(error / (64 * 48 * 3), 8.0);
}

TEST_F(Decoder, UnitsSentBehindTheirOwnStartCodeDecode) {
  // Some phones send every unit with its Annex-B start code still in front.
  int pictures = 0;
  for (auto u : test::encode_pattern(64, 48, 5)) {
    u.insert(u.begin(), {0, 0, 0, 1});
    pictures += decode_video_unit(d(), u);
  }
  EXPECT_EQ(pictures, 5);
  EXPECT_EQ(d().refused, 0u) << d().last_error.value_or("");
  EXPECT_THAT(nal_types_text(d()), StartsWith("7 8 5 1"));
  ASSERT_TRUE(d().sps);
  EXPECT_EQ((*d().sps)[0] & 0x1F, 7);
}

TEST_F(Decoder, EmptyAndLengthPrefixedUnitsAreRefused) {
  EXPECT_FALSE(decode_video_unit(d(), {}));
  EXPECT_EQ(d().last_error, "empty NAL");
  EXPECT_EQ(d().refused, 0u);
  EXPECT_TRUE(d().nal_types.empty());

  Unit avcc = {0x00, 0x00, 0x00, 0x1c, 0x67, 0x42, 0xc0, 0x1f};
  avcc.resize(4 + 0x1c, 0x11);  // the length covers the rest of the unit
  EXPECT_FALSE(decode_video_unit(d(), avcc));
  EXPECT_EQ(d().refused, 1u);
  EXPECT_EQ(d().last_error,
            "NAL is length-prefixed (AVCC), not a raw unit; first bytes [00, 00, 00, 1c, 67, 42, c0, 1f]");
  EXPECT_EQ(nal_types_text(d()), "0");
}

TEST_F(Decoder, OpenH264ErrorsCountAsRefusals) {
  // A slice before any parameter set.
  const Unit slice = {0x65, 0x88, 0x84, 0x00, 0x33, 0xff, 0x12, 0x34};
  EXPECT_FALSE(decode_video_unit(d(), slice));
  EXPECT_EQ(d().refused, 1u);
  ASSERT_TRUE(d().last_error);
  EXPECT_THAT(*d().last_error, StartsWith("OpenH264 refused the NAL: "));
  EXPECT_EQ(d().replays, 0u);  // no parameter sets held: nothing to replay
}

TEST_F(Decoder, ParameterSetsAreReplayedWhenAUnitGivesNoPicture) {
  const auto units = test::encode_pattern(32, 32, 2);
  EXPECT_FALSE(decode_video_unit(d(), units[0]));  // SPS alone: no PPS held, no replay
  EXPECT_EQ(d().replays, 0u);
  EXPECT_FALSE(decode_video_unit(d(), units[1]));  // PPS: both held now, so it replays
  EXPECT_EQ(d().replays, 1u);
  EXPECT_TRUE(decode_video_unit(d(), units[2]));
  EXPECT_EQ(d().replays, 1u);
  EXPECT_FALSE(decode_video_unit(d(), units[0]));  // an SPS again replays
  EXPECT_EQ(d().replays, 2u);
  ASSERT_TRUE(d().sps);
  EXPECT_EQ(*d().sps, units[0]);
}

TEST_F(Decoder, RefusedBeforeFirstIsFixedByTheFirstPicture) {
  const auto units = test::encode_pattern(32, 32, 2);
  const Unit avcc = {0, 0, 0, 5, 0x65, 1, 2, 3, 4};
  decode_video_unit(d(), avcc);
  decode_video_unit(d(), avcc);
  for (const auto& u : units) decode_video_unit(d(), u);
  ASSERT_EQ(d().frames, 2u);
  EXPECT_EQ(d().refused_before_first, 2u);
  decode_video_unit(d(), avcc);
  EXPECT_EQ(d().refused, 3u);
  EXPECT_EQ(d().refused_before_first, 2u);
}

TEST_F(Decoder, TypeListStopsAt32) {
  const Unit aud = {0x09, 0xF0};
  for (int i = 0; i < 40; ++i) decode_video_unit(d(), aud);
  EXPECT_EQ(d().nal_types.size(), 32u);
}

TEST(LatestFrameSlotTest, HoldsTheNewestAndAPoisonedLockGivesNothing) {
  auto slot = new_frame_slot();
  EXPECT_FALSE(latest_frame(*slot));
  auto a = std::make_shared<const DecodedFrame>(DecodedFrame{{1}, 1, 1});
  auto b = std::make_shared<const DecodedFrame>(DecodedFrame{{2}, 1, 1});
  store_latest_frame(*slot, a);
  store_latest_frame(*slot, b);
  EXPECT_EQ(latest_frame(*slot), b);
  EXPECT_EQ(a.use_count(), 1);  // the slot let the older picture go
  EXPECT_EQ(latest_frame(*slot), b);  // reading keeps it

  slot->poison();
  store_latest_frame(*slot, a);
  EXPECT_FALSE(latest_frame(*slot));
  EXPECT_EQ(a.use_count(), 1);  // refused, not kept
  EXPECT_EQ(b.use_count(), 2);  // still held by the slot
}

}  // namespace
}  // namespace mw::vcam

namespace mw::vcam {
namespace {

// A full-size picture of random samples goes through the widest vector code the processor
// has; every pixel must match the one-pixel formulas exactly.
TEST(ColourConversion, VectorPathMatchesThePixelFormulas) {
  const std::uint32_t w = 1922, h = 1082;
  const int ys = 1936, cs = 968;
  std::vector<std::uint8_t> y(std::size_t(ys) * h), u(std::size_t(cs) * (h / 2)), v(u.size());
  std::uint32_t seed = 12345;
  auto next = [&] { return std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24); };
  for (auto* plane : {&y, &u, &v})
    for (auto& b : *plane) b = next();
  std::vector<std::uint32_t> out(std::size_t(w) * h);
  i420_to_pixels({y.data(), u.data(), v.data(), ys, cs, w, h}, out.data());
  std::size_t wrong = 0;
  for (std::uint32_t r = 0; r < h; ++r)
    for (std::uint32_t c = 0; c < w; ++c)
      wrong += out[std::size_t(r) * w + c] !=
               yuv_to_pixel(y[std::size_t(r) * ys + c], u[(r / 2) * cs + c / 2], v[(r / 2) * cs + c / 2]);
  EXPECT_EQ(wrong, 0u);
}

}  // namespace
}  // namespace mw::vcam

namespace mw::vcam {
namespace {

// Random planes of any size, rows padded as a decoder pads them.
struct RandomPicture {
  std::uint32_t w, h;
  int ys, cs;
  std::vector<std::uint8_t> y, u, v;
  RandomPicture(std::uint32_t w, std::uint32_t h, std::uint32_t seed)
      : w(w), h(h), ys(int(w) + 13), cs(int((w + 1) / 2) + 7), y(std::size_t(ys) * h),
        u(std::size_t(cs) * ((h + 1) / 2)), v(u.size()) {
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  I420View view() const { return {y.data(), u.data(), v.data(), ys, cs, w, h}; }
  // Pixels that differ from the one-pixel formulas.
  std::size_t wrong(const std::vector<std::uint32_t>& out) const {
    std::size_t n = 0;
    for (std::uint32_t r = 0; r < h; ++r)
      for (std::uint32_t c = 0; c < w; ++c)
        n += out[std::size_t(r) * w + c] !=
             yuv_to_pixel(y[std::size_t(r) * ys + c], u[(r / 2) * cs + c / 2], v[(r / 2) * cs + c / 2]);
    return n;
  }
};

constexpr std::pair<std::uint32_t, std::uint32_t> kOddSizes[] = {{1, 1}, {2, 2}, {3, 3}, {17, 5}, {33, 2}, {47, 9}, {1922, 1082}};

// Each instruction-set path, over whole pictures and over row ranges that start or end inside
// a chroma row pair, with vector tails of every length.
TEST(ColourConversion, EveryPathAndRowRangeMatchesThePixelFormulas) {
  using detail::ColourPath;
  for (auto path : {ColourPath::Portable, ColourPath::Avx2, ColourPath::Avx512}) {
    if (!detail::colour_path_supported(path)) continue;
    for (auto [w, h] : kOddSizes) {
      SCOPED_TRACE(testing::Message() << "path " << int(path) << ", " << w << "x" << h);
      const RandomPicture pic(w, h, w * 31 + h);
      std::vector<std::uint32_t> out(std::size_t(w) * h, 0xDEADBEEF);
      detail::i420_rows_on(path, pic.view(), 0, h, out.data());
      EXPECT_EQ(pic.wrong(out), 0u);
      const std::uint32_t cut = h / 2 | 1;  // odd: splits a row pair when h > 2
      std::fill(out.begin(), out.end(), 0xDEADBEEF);
      detail::i420_rows_on(path, pic.view(), cut, h, out.data());
      detail::i420_rows_on(path, pic.view(), 0, cut, out.data());
      EXPECT_EQ(pic.wrong(out), 0u);
    }
  }
}

// The two-thread conversion gives the same pictures, one after another with different sizes,
// as many times as it is asked.
TEST(ColourConversion, SplitConversionGivesIdenticalPictures) {
  auto split = detail::SplitConverter::start();
  ASSERT_TRUE(split);
  for (int round = 0; round < 3; ++round) {
    for (auto [w, h] : kOddSizes) {
      SCOPED_TRACE(testing::Message() << "round " << round << ", " << w << "x" << h);
      const RandomPicture pic(w, h, w + h + std::uint32_t(round));
      std::vector<std::uint32_t> out(std::size_t(w) * h, 0xDEADBEEF);
      split->convert(pic.view(), out.data());
      EXPECT_EQ(pic.wrong(out), 0u);
    }
  }
  const RandomPicture big(1280, 720, 99);
  std::vector<std::uint32_t> once(std::size_t(1280) * 720), again(once.size());
  i420_to_pixels(big.view(), once.data());
  for (int i = 0; i < 20; ++i) {
    split->convert(big.view(), again.data());
    ASSERT_EQ(again, once) << "picture " << i;
  }
}

// A decoder converting 720p pictures takes its two-thread path; every row of the pictures is
// still the stream's within coding loss.
TEST_F(Decoder, LargePicturesDecodeThroughTheSplitConversion) {
  const auto units = test::encode_pattern(1280, 720, 2);
  for (const auto& u : units) decode_video_unit(d(), u);
  ASSERT_EQ(d().frames, 2u);
  const test::PatternPicture src(1280, 720, 1);
  double worst_row = 0;
  for (std::uint32_t r = 0; r < 720; ++r) {
    double error = 0;
    for (std::uint32_t c = 0; c < 1280; ++c) {
      const std::uint32_t got = d().latest->pixels[r * 1280 + c];
      ASSERT_EQ(got >> 24, 0u);
      const std::uint32_t want =
          yuv_to_pixel(src.y[r * 1280 + c], src.u[(r / 2) * 640 + c / 2], src.v[(r / 2) * 640 + c / 2]);
      for (int shift : {0, 8, 16}) error += std::abs(int((got >> shift) & 0xFF) - int((want >> shift) & 0xFF));
    }
    worst_row = std::max(worst_row, error / (1280 * 3));
  }
  EXPECT_LT(worst_row, 8.0);
}

}  // namespace
}  // namespace mw::vcam
