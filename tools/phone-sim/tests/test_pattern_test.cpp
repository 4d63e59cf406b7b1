#include <gtest/gtest.h>

#include <wels/codec_api.h>

#include "mw/phone_sim/test_pattern.hpp"

namespace mw::phone_sim {
namespace {

TEST(PhoneSimAnnexB, SplitsAtThreeAndFourByteStartCodes) {
  const mw::Bytes stream{0x99, 0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC};
  const auto units = split_annexb(stream);
  ASSERT_EQ(units.size(), 3u);
  EXPECT_EQ(units[0], (mw::Bytes{0x67, 0xAA}));
  EXPECT_EQ(units[1], (mw::Bytes{0x68, 0xBB}));
  EXPECT_EQ(units[2], (mw::Bytes{0x65, 0xCC}));
  EXPECT_TRUE(split_annexb(mw::Bytes{0x67, 0xAA}).empty());
}

TEST(PhoneSimEncoder, RefusesOddSizes) {
  EXPECT_FALSE(H264Encoder::create({.width = 33, .height = 32}));
  EXPECT_FALSE(H264Encoder::create({.width = 0, .height = 32}));
}

// The units decode with OpenH264's decoder into pictures of the encoder's size, and a
// requested key frame comes out as an IDR picture.
TEST(PhoneSimEncoder, UnitsDecodeToTheConfiguredSize) {
  auto enc = H264Encoder::create({.width = 176, .height = 144, .fps = 15, .key_frame_interval = 100});
  ASSERT_TRUE(enc) << enc.error();
  auto [sps, pps] = enc->parameter_sets();
  EXPECT_EQ(nal_type(sps), 7);
  EXPECT_EQ(nal_type(pps), 8);

  ISVCDecoder* dec = nullptr;
  ASSERT_EQ(WelsCreateDecoder(&dec), 0);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  ASSERT_EQ(dec->Initialize(&param), 0);

  auto picture = make_picture(176, 144);
  int decoded = 0;
  std::vector<int> types;
  for (int i = 0; i < 6; ++i) {
    if (i == 4) enc->request_key_frame();
    draw_test_pattern(picture, static_cast<std::uint64_t>(i));
    for (const auto& nal : enc->encode(picture, static_cast<std::uint64_t>(i) * 66)) {
      types.push_back(nal_type(nal));
      mw::Bytes annexb{0, 0, 0, 1};
      annexb.insert(annexb.end(), nal.begin(), nal.end());
      unsigned char* planes[3] = {};
      SBufferInfo info{};
      dec->DecodeFrameNoDelay(annexb.data(), static_cast<int>(annexb.size()), planes, &info);
      if (info.iBufferStatus == 1) {
        ++decoded;
        EXPECT_EQ(info.UsrData.sSystemBuffer.iWidth, 176);
        EXPECT_EQ(info.UsrData.sSystemBuffer.iHeight, 144);
      }
    }
  }
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
  EXPECT_EQ(decoded, 6);
  ASSERT_GE(types.size(), 3u);
  EXPECT_EQ(types[0], 7);
  EXPECT_EQ(types[1], 8);
  EXPECT_EQ(types[2], 5);
  EXPECT_EQ(std::count(types.begin(), types.end(), 5), 2);  // the first picture and the requested one
}

}  // namespace
}  // namespace mw::phone_sim
