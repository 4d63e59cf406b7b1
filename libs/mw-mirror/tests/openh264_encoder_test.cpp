#include "mw/mirror/openh264_encoder.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "mw/mirror/capture.hpp"

namespace mw::mirror {
namespace {

// The units of `pictures` frames of a moving gradient, one list a picture.
std::vector<std::vector<Bytes>> encode_pictures(ISVCEncoder& encoder, int width, int height, int pictures) {
  std::vector<std::uint8_t> i420(static_cast<std::size_t>(width * height * 3 / 2), 128);
  std::vector<std::vector<Bytes>> out;
  for (int t = 0; t < pictures; ++t) {
    for (int r = 0; r < height; ++r)
      for (int c = 0; c < width; ++c) i420[static_cast<std::size_t>(r * width + c)] = static_cast<std::uint8_t>(16 + (r + 3 * c + 7 * t) % 220);
    const std::uint8_t* y = i420.data();
    SSourcePicture picture = openh264_picture(y, y + width * height, y + width * height * 5 / 4,
                                              static_cast<std::uint32_t>(width), static_cast<std::uint32_t>(height), t * 33);
    SFrameBSInfo info{};
    EXPECT_EQ(encoder.EncodeFrame(&picture, &info), cmResultSuccess);
    out.push_back(split_annexb(openh264_bitstream(info)));
  }
  return out;
}

int type_of(const Bytes& unit) { return unit.empty() ? -1 : unit[0] & 0x1F; }

TEST(OpenH264Encoder, IdrPicturesComeAtTheIntraPeriodWithTheProfileAsked) {
  const struct {
    bool high_profile;
    std::uint32_t intra_period;
  } cases[] = {{true, 4}, {false, 6}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.high_profile);
    auto encoder = open_openh264_encoder({.width = 96,
                                          .height = 64,
                                          .frame_rate = 30,
                                          .bitrate = 20'000,  // starved, yet no picture may be dropped
                                          .intra_period = c.intra_period,
                                          .frame_skip = false,
                                          .high_profile = c.high_profile});
    ASSERT_TRUE(encoder.has_value()) << encoder.error();
    const auto pictures = encode_pictures(**encoder, 96, 64, 13);
    for (std::size_t i = 0; i < pictures.size(); ++i) {
      ASSERT_FALSE(pictures[i].empty()) << "picture " << i << " was skipped";
      bool idr = false;
      for (const auto& unit : pictures[i]) idr = idr || type_of(unit) == 5;
      EXPECT_EQ(idr, i % c.intra_period == 0) << "picture " << i;
    }
    // The sequence parameter set: profile_idc, the constraint flags, then level_idc.
    ASSERT_EQ(type_of(pictures[0][0]), 7);
    const Bytes& sps = pictures[0][0];
    if (c.high_profile) {
      EXPECT_EQ(sps[1], 100);
      EXPECT_EQ(sps[3], 51);
    } else {
      EXPECT_NE(sps[1], 100);
    }
  }
}

// The benchmarks' and test streams' encoders were set up with the library's basic initialiser;
// the same values through the settings must give them the very same stream.
TEST(OpenH264Encoder, TheBasicInitialiserIsTheQualityModeWithIncreasingIds) {
  ISVCEncoder* basic = nullptr;
  ASSERT_EQ(WelsCreateSVCEncoder(&basic), 0);
  const OpenH264Encoder basic_owner(basic);
  int quiet = WELS_LOG_QUIET;
  basic->SetOption(ENCODER_OPTION_TRACE_LEVEL, &quiet);
  SEncParamBase base{};
  base.iUsageType = CAMERA_VIDEO_REAL_TIME;
  base.fMaxFrameRate = 30;
  base.iPicWidth = 160;
  base.iPicHeight = 96;
  base.iTargetBitrate = 4'000'000;
  ASSERT_EQ(basic->Initialize(&base), 0);

  auto folded = open_openh264_encoder({.width = 160,
                                       .height = 96,
                                       .frame_rate = 30,
                                       .bitrate = 4'000'000,
                                       .rate_control = RC_QUALITY_MODE,
                                       .parameter_sets = INCREASING_ID});
  ASSERT_TRUE(folded.has_value()) << folded.error();
  EXPECT_EQ(encode_pictures(**folded, 160, 96, 8), encode_pictures(*basic, 160, 96, 8));
}

TEST(OpenH264Encoder, RefusedSettingsAreAnErrorAndTheInstanceIsReleased) {
  for (const auto& [width, height] : {std::pair{0u, 64u}, std::pair{64u, 0u}}) {
    const auto encoder = open_openh264_encoder({.width = width, .height = height, .bitrate = 100'000});
    ASSERT_FALSE(encoder.has_value());
    EXPECT_TRUE(encoder.error().starts_with("OpenH264 refused the encoder settings (error ")) << encoder.error();
  }
}

}  // namespace
}  // namespace mw::mirror
