#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <random>

#include "mw/mirror/h264.hpp"
#include "mw/mirror/link_encoder.hpp"
#include "mw/mirror/openh264_params.hpp"

namespace mw::mirror {
namespace {

using ::testing::ElementsAre;

TEST(EncoderSettings, ClampsAndIntraPeriod) {
  const struct {
    std::uint32_t bitrate, fps;
    std::uint32_t want_bitrate;
    float want_rate;
    std::uint32_t want_period;
  } cases[] = {
      {0, 30, 500'000, 30, 60},           {25'000'000, 24, 20'000'000, 24, 48}, {4'147'200, 20, 4'147'200, 20, 48},
      {1'000'000, 0, 1'000'000, 1, 12},   {1'000'000, 121, 1'000'000, 120, 240}, {1'000'000, 7, 1'000'000, 7, 24},
      {1'000'000, 6, 1'000'000, 6, 12},
  };
  for (const auto& c : cases)
    EXPECT_EQ(encoder_settings(c.bitrate, c.fps, true), (EncoderSettings{c.want_bitrate, c.want_rate, c.want_period, true}))
        << c.bitrate << " " << c.fps;
}

TEST(EncoderSettings, WrittenIntoTheLibrarysParameters) {
  ISVCEncoder* e = nullptr;
  ASSERT_EQ(WelsCreateSVCEncoder(&e), 0);
  for (const bool link : {true, false}) {
    SEncParamExt p{};
    e->GetDefaultParams(&p);
    const SEncParamExt defaults = p;
    apply_openh264_settings(openh264_settings(encoder_settings(4'147'200, 24, link), 1600, 900), p);
    EXPECT_EQ(p.iUsageType, CAMERA_VIDEO_REAL_TIME);
    EXPECT_EQ(p.iRCMode, RC_BITRATE_MODE);
    EXPECT_EQ(p.iTargetBitrate, 4'147'200);
    EXPECT_EQ(p.fMaxFrameRate, 24.0f);
    EXPECT_EQ(p.uiIntraPeriod, 48u);
    EXPECT_EQ(p.iPicWidth, 1600);
    EXPECT_EQ(p.iPicHeight, 900);
    EXPECT_EQ(p.iSpatialLayerNum, 1);
    EXPECT_EQ(p.iTemporalLayerNum, 1);
    EXPECT_EQ(p.iMinQp, 0);
    EXPECT_EQ(p.iMaxQp, 51);
    EXPECT_TRUE(p.bEnableFrameSkip);
    EXPECT_FALSE(p.bEnableDenoise);
    EXPECT_TRUE(p.bEnableSceneChangeDetect);
    EXPECT_TRUE(p.bEnableAdaptiveQuant);
    EXPECT_TRUE(p.bEnableBackgroundDetection);
    EXPECT_FALSE(p.bEnableLongTermReference);
    EXPECT_EQ(p.iLtrMarkPeriod, 30u);
    EXPECT_EQ(p.iComplexityMode, MEDIUM_COMPLEXITY);
    EXPECT_EQ(p.eSpsPpsIdStrategy, CONSTANT_ID);
    EXPECT_EQ(p.iMultipleThreadIdc, 0);
    EXPECT_EQ(p.iLoopFilterDisableIdc, 0);
    EXPECT_EQ(p.uiMaxNalSize, 0u);
    const auto& l = p.sSpatialLayers[0];
    EXPECT_EQ(l.iVideoWidth, 1600);
    EXPECT_EQ(l.iVideoHeight, 900);
    EXPECT_EQ(l.fFrameRate, 24.0f);
    EXPECT_EQ(l.iSpatialBitrate, 4'147'200);
    EXPECT_EQ(l.iMaxSpatialBitrate, 4'147'200);
    EXPECT_EQ(l.sSliceArgument.uiSliceMode, SM_SINGLE_SLICE);
    EXPECT_EQ(l.sSliceArgument.uiSliceNum, 1u);
    EXPECT_EQ(l.uiProfileIdc, link ? PRO_HIGH : defaults.sSpatialLayers[0].uiProfileIdc);
    EXPECT_EQ(l.uiLevelIdc, link ? LEVEL_5_1 : defaults.sSpatialLayers[0].uiLevelIdc);
    EXPECT_EQ(l.bVideoSignalTypePresent, defaults.sSpatialLayers[0].bVideoSignalTypePresent);
  }
  WelsDestroySVCEncoder(e);
}

// Widths that leave a tail after the 16-pixel vector steps (or are all tail), and pictures
// read as the left part of wider rows (an odd ring's rows, padded rows).
TEST(ColourConversion, FollowsTheFormulaPixelByPixel) {
  const struct {
    std::uint32_t w, h, row_pixels;
  } cases[] = {{38, 6, 38}, {64, 4, 64}, {6, 2, 6}, {70, 4, 71}, {32, 2, 40}};
  std::mt19937 rng(3);
  for (const auto& c : cases) {
    const std::size_t stride = std::size_t{c.row_pixels} * 4;
    Bytes bgra(stride * c.h);
    for (auto& b : bgra) b = static_cast<std::uint8_t>(rng());
    // Extremes too: black, white, pure red and pure blue blocks.
    for (std::uint32_t y = 0; y < 2; ++y)
      for (std::uint32_t x = 0; x < std::min(c.w, 8u); ++x) {
        std::uint8_t* p = &bgra[y * stride + x * 4];
        const int block = static_cast<int>(x / 2);
        p[0] = block == 1 || block == 3 ? 255 : 0;
        p[1] = block == 1 ? 255 : 0;
        p[2] = block == 1 || block == 2 ? 255 : 0;
      }
    const std::uint32_t w = c.w, h = c.h;
    Bytes i420(w * h * 3 / 2, 0xEE);
    if (stride == w * 4u)
      bgra_to_i420(bgra, w, h, i420);
    else
      bgra_to_i420(bgra, w, h, stride, i420);
    auto px = [&](std::uint32_t x, std::uint32_t y, int ch) { return int{bgra[y * stride + x * 4 + ch]}; };
    for (std::uint32_t y = 0; y < h; ++y)
      for (std::uint32_t x = 0; x < w; ++x)
        ASSERT_EQ(i420[y * w + x], ((66 * px(x, y, 2) + 129 * px(x, y, 1) + 25 * px(x, y, 0)) >> 8) + 16)
            << c.w << " wide: " << x << "," << y;
    for (std::uint32_t y = 0; y < h / 2; ++y)
      for (std::uint32_t x = 0; x < w / 2; ++x) {
        int m[3];
        for (int ch = 0; ch < 3; ++ch)
          m[ch] = (px(2 * x, 2 * y, ch) + px(2 * x + 1, 2 * y, ch) + px(2 * x, 2 * y + 1, ch) +
                   px(2 * x + 1, 2 * y + 1, ch) + 2) >>
                  2;
        const int u = ((112 * m[0] - 74 * m[1] - 38 * m[2]) >> 8) + 128;
        const int v = ((112 * m[2] - 94 * m[1] - 18 * m[0]) >> 8) + 128;
        ASSERT_EQ(i420[w * h + y * (w / 2) + x], u) << c.w << " wide: " << x << "," << y;
        ASSERT_EQ(i420[w * h + (w / 2) * (h / 2) + y * (w / 2) + x], v) << c.w << " wide: " << x << "," << y;
      }
    if (w >= 8) {
      EXPECT_THAT(std::vector(i420.begin(), i420.begin() + 8), ElementsAre(16, 16, 235, 235, 81, 81, 40, 40));
    }
  }
}

// A picture that changes with `n`: a gradient moved along and a block that walks.
Bytes picture(std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  Bytes p(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* q = &p[(std::size_t{y} * w + x) * 4];
      const bool block = x / 64 == n % (w / 64 + 1) && y < h / 2;
      q[0] = static_cast<std::uint8_t>(x + n * 8);
      q[1] = static_cast<std::uint8_t>(y * 2);
      q[2] = block ? 250 : static_cast<std::uint8_t>((x ^ y) + n);
      q[3] = 255;
    }
  return p;
}

std::vector<int> nal_types_of(const Bytes& avcc) {
  std::vector<int> types;
  for (std::size_t at = 0; at + 4 <= avcc.size();) {
    const std::size_t n = (std::size_t{avcc[at]} << 24) | (avcc[at + 1] << 16) | (avcc[at + 2] << 8) | avcc[at + 3];
    types.push_back(avcc[at + 4] & 0x1F);
    at += 4 + n;
  }
  return types;
}

EncodedAccessUnit encode(H264Encoder& e, std::uint32_t w, std::uint32_t h, std::uint32_t n) {
  const auto unit = encode_access_unit(e, picture(w, h, n), w, h);
  EXPECT_TRUE(unit && unit->has_value()) << w << "x" << h << " #" << n;
  return unit && unit->has_value() ? **unit : EncodedAccessUnit{};
}

TEST(AccessUnits, FirstIsSpsPpsIdrThenInterPicturesCarryTheCachedSets) {
  auto e = new_link_encoder(4'147'200, 24);
  ASSERT_TRUE(e);
  const auto first = encode(*e, 320, 180, 0);
  EXPECT_TRUE(first.is_idr);
  EXPECT_THAT(nal_types_of(first.avcc), ElementsAre(7, 8, 5));
  EXPECT_EQ(first.sps, e->sps);
  EXPECT_EQ(first.pps, e->pps);
  // The SPS pins High profile (100) at level 5.1 (51).
  ASSERT_GE(first.sps.size(), 4u);
  EXPECT_EQ(first.sps[1], 100);
  EXPECT_EQ(first.sps[3], 51);

  const auto second = encode(*e, 320, 180, 1);
  EXPECT_FALSE(second.is_idr);
  EXPECT_THAT(nal_types_of(second.avcc), ElementsAre(1));
  EXPECT_EQ(second.sps, first.sps);
  EXPECT_EQ(second.pps, first.pps);

  // A new size re-initialises the encoder: the next picture is an IDR picture again.
  encode(*e, 1280, 720, 2);
  const auto wider = encode(*e, 1282, 720, 3);
  EXPECT_TRUE(wider.is_idr);
  EXPECT_EQ(e->width(), 1282u);

  e->force_intra_frame();
  EXPECT_TRUE(encode(*e, 1282, 720, 4).is_idr);
}

TEST(AccessUnits, ProfileBytesStayAcrossTiersTargetsAndSizes) {
  // The host ends the room when SPS bytes 1-3 change mid-share.
  std::optional<Bytes> seen;
  auto state = new_tier_encoder(QualityTier::Auto);
  const struct {
    std::optional<QualityTier> tier;
    std::optional<CaptureTarget> target;
    std::uint32_t w, h;
  } steps[] = {
      {{}, {}, 1600, 900},  {QualityTier::Clear, {}, 1920, 1080}, {QualityTier::Smooth, {}, 1280, 720},
      {{}, CaptureTarget{CaptureTarget::Kind::Current, {}, {}}, 640, 480}, {{}, {}, 1282, 722},
      {{}, CaptureTarget{CaptureTarget::Kind::App, "pid:4", "x"}, 1080, 1920}, {{}, {}, 3840, 2160},
  };
  for (const auto& s : steps) {
    if (s.tier) {
      state.tier = *s.tier;
      reset_link_encoder(state);
    }
    if (s.target) {
      EXPECT_TRUE(set_capture_target(state, *s.target));
    }
    ASSERT_TRUE(state.encoder);
    const auto unit = encode(*state.encoder, s.w, s.h, 0);
    EXPECT_TRUE(unit.is_idr);
    ASSERT_GE(unit.sps.size(), 4u);
    const Bytes profile(unit.sps.begin() + 1, unit.sps.begin() + 4);
    if (seen) {
      EXPECT_EQ(profile, *seen) << s.w << "x" << s.h;
    }
    seen = profile;
  }
}

using Units = std::vector<Bytes>;
std::optional<AccessUnitError> error_of(const AccessUnitResult& r) {
  if (r && !r->has_value()) return r->error();
  return std::nullopt;
}

TEST(AccessUnits, PackagingErrorsAndSkippedPictures) {
  auto e = new_link_encoder(1'000'000, 30);
  ASSERT_TRUE(e);
  const Bytes sps{0x67, 1, 2}, pps{0x68, 3}, idr{0x65, 4}, inter{0x41, 5};
  // Before any parameter set: a slice alone cannot be sent.
  EXPECT_EQ(error_of(package_access_unit(*e, Units{inter})), AccessUnitError::MissingParameterSets);
  EXPECT_EQ(error_of(package_access_unit(*e, Units{sps, pps})), AccessUnitError::NoSliceUnit);
  EXPECT_EQ(e->sps, sps);  // cached even though the picture was not sent
  const auto au = package_access_unit(*e, Units{sps, pps, idr});
  ASSERT_TRUE(au && au->has_value());
  EXPECT_EQ((*au)->avcc, (Bytes{0, 0, 0, 3, 0x67, 1, 2, 0, 0, 0, 2, 0x68, 3, 0, 0, 0, 2, 0x65, 4}));
  EXPECT_TRUE((*au)->is_idr);
  // A skipped picture gives no units: nothing, and the caches stay.
  EXPECT_FALSE(package_access_unit(*e, Units{}));
  EXPECT_EQ(e->pps, pps);
  for (const Bytes& bad : {Bytes{0x80 | 0x41, 1}, Bytes{0x00, 1}, Bytes{}})
    EXPECT_EQ(error_of(package_access_unit(*e, Units{bad, inter})), AccessUnitError::BadNalUnit);
  EXPECT_EQ(pack_length_prefixed(Units{inter}), (Bytes{0, 0, 0, 2, 0x41, 5}));
}

TEST(AccessUnits, RefusedPicturesGiveNoUnits) {
  auto e = new_mirror_encoder(1'000'000, 30);
  ASSERT_TRUE(e);
  const Bytes p = picture(64, 32, 0);
  EXPECT_TRUE(encode_to_nals(*e, std::span(p).first(p.size() - 1), 64, 32).empty());  // short
  EXPECT_TRUE(encode_to_nals(*e, p, 0, 32).empty());
  EXPECT_TRUE(encode_to_nals(*e, p, 64, 0).empty());
  EXPECT_TRUE(encode_to_nals(*e, Bytes(p.size() + 4), 64, 32).empty());  // longer than the size
  EXPECT_TRUE(encode_to_nals(*e, picture(63, 32, 0), 63, 32).empty());   // odd side
  EXPECT_TRUE(encode_to_nals(*e, picture(32, 63, 0), 32, 63).empty());
  EXPECT_TRUE(encode_to_nals(*e, Bytes(3842u * 16 * 4), 3842, 16).empty());  // beyond 3840 x 2160
  EXPECT_FALSE(e->initialised());
  EXPECT_FALSE(encode_to_nals(*e, p, 64, 32).empty());
  EXPECT_TRUE(e->initialised());
}

// The two-step encode of a picture read in place: the left part of wider rows encodes as the
// same picture cut out and encoded whole; a loaded picture found torn is never encoded and the
// next load replaces it; nothing loaded gives nothing.
TEST(AccessUnits, LoadedPicturesEncodeAsWholeOnes) {
  auto whole = new_mirror_encoder(1'000'000, 30);
  auto loaded = new_mirror_encoder(1'000'000, 30);
  ASSERT_TRUE(whole && loaded);
  EXPECT_TRUE(encode_loaded(*loaded).empty());
  for (std::uint32_t n = 0; n < 3; ++n) {
    const Bytes wide = picture(65, 32, n);  // 65 pixels a row, the first 64 encoded
    Bytes cut;
    for (std::uint32_t y = 0; y < 32; ++y)
      cut.insert(cut.end(), wide.begin() + y * 65 * 4, wide.begin() + y * 65 * 4 + 64 * 4);
    const Bytes torn = picture(65, 32, n + 7);
    ASSERT_TRUE(load_picture(*loaded, torn, 64, 32, 65 * 4));  // overwritten while read: dropped
    ASSERT_TRUE(load_picture(*loaded, wide, 64, 32, 65 * 4));
    const auto units = encode_loaded(*loaded);
    EXPECT_FALSE(units.empty());
    EXPECT_EQ(units, encode_to_nals(*whole, cut, 64, 32)) << n;
    EXPECT_TRUE(encode_loaded(*loaded).empty());  // a load is encoded once
  }
  const Bytes wide = picture(65, 32, 0);
  EXPECT_FALSE(load_picture(*loaded, std::span(wide).first(wide.size() - 5 * 4), 64, 32, 65 * 4));  // short
  EXPECT_FALSE(load_picture(*loaded, wide, 64, 32, 63 * 4));  // rows overlap
  EXPECT_FALSE(load_picture(*loaded, wide, 63, 32, 65 * 4));  // odd side
  EXPECT_TRUE(encode_loaded(*loaded).empty());                // a refused load clears the last one
}

// A picture handed over already in I420 encodes as the BGRA picture it was converted from;
// short planes, odd or zero sides and oversized pictures give nothing.
TEST(AccessUnits, I420PicturesEncodeAsTheirBgraOnes) {
  auto from_bgra = new_link_encoder(4'147'200, 24);
  auto from_i420 = new_link_encoder(4'147'200, 24);
  ASSERT_TRUE(from_bgra && from_i420);
  for (std::uint32_t n = 0; n < 3; ++n) {
    const Bytes p = picture(64, 32, n);
    Bytes i420(64 * 32 * 3 / 2);
    bgra_to_i420(p, 64, 32, i420);
    const auto unit = encode_access_unit(*from_i420, I420View{i420, 64, 32});
    ASSERT_TRUE(unit && unit->has_value()) << n;
    EXPECT_EQ(**unit, **encode_access_unit(*from_bgra, p, 64, 32)) << n;
  }
  const Bytes i420(64 * 32 * 3 / 2);
  EXPECT_TRUE(encode_i420(*from_i420, I420View{std::span(i420).first(i420.size() - 1), 64, 32}).empty());
  EXPECT_TRUE(encode_i420(*from_i420, I420View{i420, 63, 32}).empty());
  EXPECT_TRUE(encode_i420(*from_i420, I420View{i420, 64, 0}).empty());
  EXPECT_TRUE(encode_i420(*from_i420, I420View{Bytes(3842u * 16 * 3 / 2), 3842, 16}).empty());
}

TEST(LinkEncoderState, TiersAndTargets) {
  EXPECT_EQ(tier_frame_rate(QualityTier::Clear), 30u);
  EXPECT_EQ(tier_bitrate(QualityTier::Smooth), 1'327'104u);
  EXPECT_EQ(tier_max_edge(QualityTier::Auto), 1600u);
  EXPECT_EQ(tier_from_word("smooth"), QualityTier::Smooth);
  EXPECT_EQ(tier_from_word("Clear"), std::nullopt);

  auto state = new_tier_encoder(QualityTier::Auto);
  ASSERT_TRUE(state.encoder);
  EXPECT_EQ(state.encoder->settings(), encoder_settings(4'147'200, 24, true));
  EXPECT_TRUE(state.key_frame_requested);
  EXPECT_EQ(state.target, CaptureTarget{});
  EXPECT_FALSE(set_capture_target(state, CaptureTarget{}));

  encode(*state.encoder, 64, 32, 0);
  state.key_frame_requested = false;
  state.last_size = {{64, 32}};
  const CaptureTarget app{CaptureTarget::Kind::App, "pid:7", "Editor"};
  EXPECT_TRUE(set_capture_target(state, app));
  EXPECT_TRUE(state.key_frame_requested);
  EXPECT_EQ(state.last_size, std::nullopt);
  EXPECT_TRUE(state.encoder->sps.empty());  // a new encoder: its caches start empty
  EXPECT_FALSE(set_capture_target(state, app));
  EXPECT_TRUE(set_capture_target(state, CaptureTarget{CaptureTarget::Kind::App, "pid:7", "Editor 2"}));
}

}  // namespace
}  // namespace mw::mirror
