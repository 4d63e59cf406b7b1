#include "mw/protocol/media_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "decode_failures.hpp"
#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::expect_decode_failures;
using testing::frame_body;

TEST(MediaMessages, StreamMetadataDefaultsAndFailures) {
  auto plain = decode_text(decode_stream_metadata,
                           R"({"deviceName":"P","width":1280,"height":720,"fps":30,)"
                           R"("bitrateBps":4000000})");
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(*plain, (StreamMetadata{.version = 1,
                                    .device_name = "P",
                                    .width = 1280,
                                    .height = 720,
                                    .fps = 30,
                                    .bitrate_bps = 4000000,
                                    .codec = "h264",
                                    .sps = std::nullopt,
                                    .pps = std::nullopt}));

  auto with_sets = decode_text(decode_stream_metadata,
                               R"({"version":2,"deviceName":"P","width":-1,"height":0,"fps":60,)"
                               R"("bitrateBps":9223372036854775807,"codec":"hevc",)"
                               R"("sps":"Z0I=","pps":null})");
  ASSERT_TRUE(with_sets.has_value()) << with_sets.error().text();
  EXPECT_EQ(with_sets->version, 2);
  EXPECT_EQ(with_sets->width, -1);
  EXPECT_EQ(with_sets->bitrate_bps, INT64_MAX);
  EXPECT_EQ(with_sets->codec, "hevc");
  EXPECT_EQ(with_sets->sps, (mw::Bytes{0x67, 0x42}));
  EXPECT_EQ(with_sets->pps, std::nullopt);

  const testing::FailingBody failing[] = {
      {R"({"deviceName":"P","width":1280,"height":720,"fps":30})", "missing field `bitrateBps`"},
      {R"({"deviceName":"P","width":1280,"height":720,"fps":29.97,"bitrateBps":1})", ""},
      {R"({"deviceName":"P","width":1,"height":1,"fps":1,"bitrateBps":1,"codec":null})", ""},
      {R"({"deviceName":"P","width":1,"height":1,"fps":1,"bitrateBps":1,"version":null})", ""},
      {R"({"deviceName":"P","width":1,"height":1,"fps":1,"bitrateBps":9223372036854775808})", ""},
      {R"({"deviceName":"P","width":1,"height":1,"fps":1,"bitrateBps":1,"sps":"Z0I"})", ""},
  };
  expect_decode_failures(decode_stream_metadata, failing);
}

TEST(MediaMessages, AudioPacketDefaultsAndFailures) {
  auto only_data = decode_text(decode_audio_packet, R"({"opusData":"AQID"})");
  ASSERT_TRUE(only_data.has_value()) << only_data.error().text();
  EXPECT_EQ(*only_data, (AudioPacket{.opus_data = {1, 2, 3},
                                     .sample_rate = 48000,
                                     .channels = 1,
                                     .timestamp_micros = 0,
                                     .codec = "pcm"}));

  auto full = decode_text(decode_audio_packet,
                          R"({"codec":"opus","timestampMicros":18446744073709551615,)"
                          R"("channels":2,"sampleRate":16000,"opusData":""})");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(*full, (AudioPacket{.opus_data = {},
                                .sample_rate = 16000,
                                .channels = 2,
                                .timestamp_micros = UINT64_MAX,
                                .codec = "opus"}));

  const testing::FailingBody failing[] = {
      {R"({"sampleRate":48000})", "missing field `opusData`"},
      {R"({"opusData":"AQI"})", ""},  // padding missing
      {R"({"opusData":"AQI=="})", ""},  // padding surplus
      {R"({"opusData":"AQID","timestampMicros":-1})", ""},
      {R"({"opusData":"AQID","codec":null})", ""},
  };
  expect_decode_failures(decode_audio_packet, failing);
}

TEST(MediaMessages, FeatureStateDefaultsAndFailures) {
  constexpr std::string_view kFlags =
      R"("cameraOn":true,"micOn":false,"voiceOn":false,"trackpadOn":true,"keyboardOn":false)";
  auto body = [&](std::string_view rest) {
    return "{" + std::string(kFlags) + std::string(rest) + "}";
  };

  auto plain = decode_text(decode_feature_state, body(R"(,"activeSurface":"trackpad")"));
  ASSERT_TRUE(plain.has_value()) << plain.error().text();
  EXPECT_EQ(*plain, (FeatureStateSnapshot{.camera_on = true,
                                          .mic_on = false,
                                          .voice_on = false,
                                          .trackpad_on = true,
                                          .keyboard_on = false,
                                          .active_surface = Surface::Trackpad,
                                          .camera_position = CameraPosition::Back,
                                          .screen_on = false,
                                          .speaker_on = false,
                                          .timestamp_micros = 0}));

  const std::pair<std::string_view, Surface> surfaces[] = {
      {"trackpad", Surface::Trackpad},
      {"keyboard", Surface::Keyboard},
      {"cameraPreview", Surface::CameraPreview},
      {"screen", Surface::Screen},
  };
  for (const auto& [text, surface] : surfaces) {
    const std::string text_body = body(R"(,"activeSurface":")" + std::string(text) +
                                       R"(","cameraPosition":"front","screenOn":true)");
    auto snapshot = decode_text(decode_feature_state, text_body);
    ASSERT_TRUE(snapshot.has_value()) << text_body << ": " << snapshot.error().text();
    EXPECT_EQ(snapshot->active_surface, surface);
    EXPECT_EQ(snapshot->camera_position, CameraPosition::Front);
    EXPECT_TRUE(snapshot->screen_on);
  }

  const std::string failing_bodies[] = {
      R"({"cameraOn":true,"micOn":false,"voiceOn":false,"trackpadOn":true,)"
      R"("activeSurface":"trackpad"})",
      body(R"(,"activeSurface":"Screen")"),
      body(R"(,"activeSurface":"trackpad","cameraPosition":"side")"),
      body(R"(,"activeSurface":"trackpad","cameraPosition":null)"),
      body(R"(,"activeSurface":"trackpad","speakerOn":1)"),
  };
  const testing::FailingBody failing[] = {
      {failing_bodies[0], "missing field `keyboardOn`"},
      {failing_bodies[1], "unknown variant `Screen`"},
      {failing_bodies[2], "unknown variant `side`"},
      {failing_bodies[3], ""},
      {failing_bodies[4], "invalid type"},
  };
  expect_decode_failures(decode_feature_state, failing);
}

TEST(MediaMessages, EncodersWriteExactBodies) {
  const mw::Bytes back = encode_camera_command({CameraPosition::Back});
  EXPECT_EQ(frame_body(back, FrameKind::CameraCommand), R"({"position":"back"})");
  EXPECT_EQ(back.size(), 5u + 19u);
  EXPECT_EQ(frame_body(encode_camera_command({CameraPosition::Front}), FrameKind::CameraCommand),
            R"({"position":"front"})");

  const std::pair<Feature, std::string_view> features[] = {
      {Feature::Camera, "camera"},     {Feature::Microphone, "microphone"},
      {Feature::Voice, "voice"},       {Feature::Trackpad, "trackpad"},
      {Feature::Keyboard, "keyboard"}, {Feature::Screen, "screen"},
      {Feature::Speaker, "speaker"},
  };
  for (const auto& [feature, text] : features) {
    EXPECT_EQ(frame_body(encode_feature_control({feature, true}), FrameKind::FeatureControl),
              R"({"feature":")" + std::string(text) + R"(","enabled":true})");
  }
  EXPECT_EQ(frame_body(encode_feature_control({Feature::Microphone, false}),
                       FrameKind::FeatureControl),
            R"({"feature":"microphone","enabled":false})");

  EXPECT_EQ(frame_body(encode_audio_packet(FrameKind::SpeakerAudio,
                                           {.opus_data = {},
                                            .sample_rate = 48000,
                                            .channels = 2,
                                            .timestamp_micros = 5,
                                            .codec = "pcm"}),
                       FrameKind::SpeakerAudio),
            R"({"opusData":"","sampleRate":48000,"channels":2,"timestampMicros":5,"codec":"pcm"})");
  EXPECT_EQ(frame_body(encode_audio_packet(FrameKind::SpeakerAudio,
                                           {.opus_data = {0xFB, 0xFF},
                                            .sample_rate = -1,
                                            .channels = 1,
                                            .timestamp_micros = UINT64_MAX,
                                            .codec = "a\"b\x01"}),
                       FrameKind::SpeakerAudio),
            R"({"opusData":"+/8=","sampleRate":-1,"channels":1,)"
            R"("timestampMicros":18446744073709551615,"codec":"a\"b\u0001"})");
}

TEST(MediaMessages, VideoSizeLabel) {
  const struct {
    std::int64_t width, height;
    std::string_view label;
  } cases[] = {
      {640, 480, "480p"},    {854, 480, "480p"},     {1280, 720, "720p"},
      {1920, 1080, "1080p"}, {2160, 1080, "1080p"},  {2560, 1440, "1440p"},
      {3840, 2160, "4K"},    {4096, 2160, "4K"},     {1000, 700, "1000x700"},
      {1920, 1200, "1920x1200"}, {1280, -1, "1280x-1"}, {-5, 0, "-5x0"},
  };
  for (const auto& c : cases) {
    StreamMetadata metadata;
    metadata.width = c.width;
    metadata.height = c.height;
    EXPECT_EQ(video_size_label(metadata), c.label) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace mw::protocol
