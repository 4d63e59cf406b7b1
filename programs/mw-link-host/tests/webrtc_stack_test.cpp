#include "mw/link/webrtc_stack.hpp"

#include <gtest/gtest.h>

#include "mw/link/webrtc_session.hpp"

namespace mw::link {
namespace {

TEST(CodecParameters, H264FmtpCarriesTheProfileUnchanged) {
  EXPECT_EQ(h264_codec_parameters("640c1f").fmtp_line,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=640c1f");
  EXPECT_EQ(h264_codec_parameters("").fmtp_line,
            "level-asymmetry-allowed=1;packetization-mode=1;profile-level-id=");
  const auto h264 = h264_codec_parameters("42e01f");
  EXPECT_EQ(h264.mime_type, "video/H264");
  EXPECT_EQ(h264.clock_rate, 90000u);
  EXPECT_EQ(h264.channels, 0);
  // Only key-picture requests, PLI before FIR; no plain NACK, no transport-wide feedback.
  EXPECT_EQ(h264.rtcp_feedback, (std::vector<RtcpFeedback>{{"nack", "pli"}, {"ccm", "fir"}}));

  const auto opus = opus_codec_parameters();
  EXPECT_EQ(opus.mime_type, "audio/opus");
  EXPECT_EQ(opus.clock_rate, 48000u);
  EXPECT_EQ(opus.channels, 2);
  EXPECT_EQ(opus.fmtp_line, "minptime=10;useinbandfec=1");
  EXPECT_TRUE(opus.rtcp_feedback.empty());
}

TEST(MediaEngine, RegistersH264At102AndOpusAt111) {
  auto engine = build_media_engine("42e01f");
  ASSERT_TRUE(engine);
  ASSERT_EQ(engine->codecs.size(), 2u);
  EXPECT_EQ(engine->codecs[0].payload_type, 102);
  EXPECT_EQ(engine->codecs[0].kind, CodecKind::Video);
  EXPECT_EQ(engine->codecs[0].capability.mime_type, "video/H264");
  EXPECT_EQ(engine->codecs[1].payload_type, 111);
  EXPECT_EQ(engine->codecs[1].kind, CodecKind::Audio);
  EXPECT_FALSE(engine->register_codec(opus_codec_parameters(), 102, CodecKind::Audio));
}

TEST(RandomU32, DrawsDiffer) {
  const auto a = random_u32(), b = random_u32(), c = random_u32();
  EXPECT_FALSE(a == b && b == c);
}

TEST(OfferHasAudio, FindsAnAudioSectionAnywhereOnItsOwnLine) {
  EXPECT_TRUE(offer_has_audio("v=0\r\nm=video 9 X 96\r\nm=audio 9 X 111\r\n"));
  EXPECT_TRUE(offer_has_audio("v=0\n  \tm=audio 9 X 111"));
  EXPECT_FALSE(offer_has_audio("v=0\r\nm=video 9 X 96\r\na=x m=audio\r\n"));
  EXPECT_FALSE(offer_has_audio(""));
}

TEST(DeliverySettings, OnlyThePointerAndActionsChannelsHaveThem) {
  auto pointer = delivery_settings_for("pointer");
  ASSERT_TRUE(pointer);
  EXPECT_FALSE(pointer->ordered);
  EXPECT_EQ(pointer->max_retransmits, 0);
  auto actions = delivery_settings_for("actions");
  ASSERT_TRUE(actions);
  EXPECT_TRUE(actions->ordered);
  EXPECT_EQ(actions->max_retransmits, 3);
  EXPECT_EQ(delivery_settings_for("bootstrap").error(), "no delivery guarantees for channel bootstrap");
}

}  // namespace
}  // namespace mw::link
