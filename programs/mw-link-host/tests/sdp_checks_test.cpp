#include "mw/link/sdp_checks.hpp"

#include "mw/link/rtp_h264.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

std::string with_crlf(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

const std::string kAnswer =
    "v=0\n"
    "o=- 1 2 IN IP4 127.0.0.1\n"
    "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
    "a=rtpmap:111 OPUS/48000/2\n"
    "a=sendonly\n"
    "m=video 9 UDP/TLS/RTP/SAVPF 102 125\n"
    "a=rtpmap:102 H264/90000\n"
    "a=fmtp:102 level-asymmetry-allowed=1;packetization-mode=0;profile-level-id=42e01f\n"
    "a=rtpmap:125 h264/90000\n"
    "a=fmtp:125 level-asymmetry-allowed=1; packetization-mode=1;profile-level-id=42e01f\n"
    "a=recvonly\n"
    "m=application 9 UDP/DTLS/SCTP webrtc-datachannel\n"
    "a=sctp-port:5000";

TEST(SdpChecks, Codecs) {
  struct Case {
    std::string sdp;
    std::string error;  // empty: accepted
  };
  const std::vector<Case> cases = {
      {"a=rtpmap:96 H264/90000\n", ""},
      {"a=rtpmap:96 VP8/90000\n", "the answer negotiates no H.264"},
      {"a=rtpmap:96 H264/90000\na=rtpmap:97 VP8/90000\n", "the answer also lists vp8/90000"},
      {"a=rtpmap:98 AV1/90000\na=rtpmap:97 VP9/90000\na=rtpmap:96 h264/90000\n",
       "the answer also lists vp9/90000"},
      {"a=rtpmap:96 H264/90000\na=ice-ufrag:xav1y\n", "the answer also lists av1"},
      {"a=rtpmap:96 H264/90000\na=rtpmap:97 H265/90000\n", "the answer also lists h265/90000"},
      {"a=rtpmap:96 H264/90000\na=rtpmap:97 HEVC/90000\n", "the answer also lists hevc"},
  };
  for (const auto& c : cases) {
    auto result = check_answer_codecs(c.sdp);
    if (c.error.empty()) {
      EXPECT_TRUE(result.has_value()) << c.sdp;
    } else {
      ASSERT_FALSE(result.has_value()) << c.sdp;
      EXPECT_EQ(result.error(), c.error);
    }
  }
}

TEST(SdpChecks, DirectionsPerSection) {
  for (const std::string& sdp : {kAnswer, with_crlf(kAnswer)}) {
    EXPECT_TRUE(answer_sends_audio(sdp));
    EXPECT_FALSE(answer_sends_video(sdp));
    EXPECT_TRUE(sdp_has_data_channel(sdp));
  }
  EXPECT_TRUE(answer_sends_video("m=video 9 X 96\na=sendrecv"));
  EXPECT_FALSE(answer_sends_video("m=video 9 X 96\na=sendrecv \n"));
  EXPECT_FALSE(answer_sends_video("m=audio 9 X 96\na=sendrecv\n"));
  EXPECT_FALSE(answer_sends_video("a=sendrecv\nm=video 9 X 96\na=inactive\n"));
  EXPECT_FALSE(sdp_has_data_channel("m=application 9 UDP/DTLS/SCTP WEBRTC-DATACHANNEL\n"));
  EXPECT_FALSE(sdp_has_data_channel("a=webrtc-datachannel\n"));
}

TEST(SdpChecks, PayloadTypes) {
  EXPECT_EQ(find_h264_payload_type(kAnswer), 125);
  EXPECT_EQ(find_h264_payload_type(with_crlf(kAnswer)), 125);
  EXPECT_EQ(find_opus_payload_type(kAnswer), 111);
  // Mode 0 only, or H.264 outside the video section, gives nothing.
  EXPECT_EQ(find_h264_payload_type("m=video 9 X 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=0\n"),
            std::nullopt);
  EXPECT_EQ(find_h264_payload_type("m=audio 9 X 96\na=rtpmap:96 H264/90000\na=fmtp:96 packetization-mode=1\n"),
            std::nullopt);
  EXPECT_EQ(find_opus_payload_type("m=video 9 X 96\na=rtpmap:96 opus/48000/2\n"), std::nullopt);
}

TEST(SdpChecks, HeaderExtensionIdOfItsSection) {
  const std::string uri(kPlayoutDelayUri);
  const std::string offer =
      "v=0\n"
      "m=audio 9 UDP/TLS/RTP/SAVPF 111\n"
      "a=extmap:3 " + uri + "\n"
      "m=video 9 UDP/TLS/RTP/SAVPF 102\n"
      "a=extmap:4 urn:ietf:params:rtp-hdrext:sdes:mid\n"
      "a=extmap:5/recvonly " + uri + " some-attribute\n";
  EXPECT_EQ(find_header_extension_id(offer, "video", uri), 5);
  EXPECT_EQ(find_header_extension_id(with_crlf(offer), "video", uri), 5);
  EXPECT_EQ(find_header_extension_id(offer, "audio", uri), 3);
  EXPECT_EQ(find_header_extension_id(offer, "video", uri + "2"), std::nullopt);
  // Ids the one-byte form cannot carry, or that are no number, are as good as none.
  for (const char* id : {"0", "15", "200", "x", ""}) {
    const std::string section = "m=video 9 UDP/TLS/RTP/SAVPF 102\na=extmap:" + std::string(id) + " " + uri + "\n";
    EXPECT_EQ(find_header_extension_id(section, "video", uri), std::nullopt) << id;
  }
}

}  // namespace
}  // namespace mw::link
