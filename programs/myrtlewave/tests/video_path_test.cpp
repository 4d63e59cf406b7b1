// The camera video through the main loop: decoding, the preview slot, camera publishing,
// key-frame requests and recording.
#include <gtest/gtest.h>

#include <algorithm>

#include "mw/vcam/test/h264_stream.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "loop_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "mw/win/shell.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
using vcam::test::Unit;

class StillCamera : public vcam::VirtualCamera {
 public:
  void stop() override {}
  void shutdown() override {}
};

class VideoPath : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    env_.set("USERPROFILE", root_.string());
    env_.set("ProgramData", (root_ / "ProgramData").string());
  }

  void feed(const std::vector<Unit>& units) {
    for (const Unit& u : units) {
      const int type = u[0] & 0x1F;
      const auto kind = type == 7 ? protocol::FrameKind::Sps
                        : type == 8 ? protocol::FrameKind::Pps
                                    : protocol::FrameKind::Video;
      dispatch_network_event(loop, net::event::Media{kind, Bytes(u.begin(), u.end())});
    }
  }
  bool printed(std::string_view line) const { return std::ranges::find(out, line) != out.end(); }
};

TEST_F(VideoPath, PicturesReachThePreviewSlotAndTheCameraRing) {
  loop.camera.decoder.emplace(*vcam::new_h264_decoder());
  vcam::CameraPlatform platform{
      [] { return std::expected<void, vcam::CameraError>{}; },
      [](std::string_view) {
        return std::expected<vcam::CreatedCamera, std::string>(
            vcam::CreatedCamera{std::make_shared<StillCamera>(), vcam::StartOutcome::Running});
      }};
  loop.camera.publisher = vcam::report_camera_status(platform, {nullptr, nullptr, false});
  ASSERT_TRUE(loop.camera.publisher);

  const auto units = vcam::test::encode_pattern(96, 64, 150);
  ASSERT_EQ(units.size(), 152u);  // SPS, PPS and one slice per picture
  feed(units);

  EXPECT_EQ(loop.camera.decoder->frames, 150u);
  EXPECT_EQ(loop.camera.publisher->published, 150u);
  const auto latest = vcam::latest_frame(*loop.camera.frame_slot);
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest, loop.camera.decoder->latest);
  EXPECT_TRUE(printed("  vcam: 150 frames published (96x64)"));
  EXPECT_TRUE(printed("  video: 0 decoded / 1 received (0x0)  nal types: [7]"));
  EXPECT_TRUE(printed("  video: 150 decoded / 152 received (96x64)  (0 refused before the first frame)"));

  // No metadata yet: the ring was made for 30 frames a second.
  ASSERT_TRUE(loop.camera.publisher->ring);
  EXPECT_EQ(loop.camera.publisher->ring->fps(), 30u);
  EXPECT_TRUE(fs::exists(vcam::camera_ring_path().value()));

  shut_down(loop, false);
  EXPECT_TRUE(printed("  vcam: stopping (published 150 frames)"));
  EXPECT_FALSE(loop.camera.publisher);
}

TEST_F(VideoPath, WithoutADecoderUnitsAreOnlyCounted) {
  feed(std::vector<Unit>(150, Unit{0x41, 0x9A, 0x00}));
  EXPECT_EQ(out, std::vector<std::string>{"  video: 150 NALs received"});
  EXPECT_EQ(loop.camera.video_bytes, 450u);
}

TEST_F(VideoPath, RefusedUnitsAskForAKeyFrameAtMostEveryTwoSeconds) {
  loop.camera.decoder.emplace(*vcam::new_h264_decoder());
  const Unit length_prefixed{0x00, 0x00, 0x00, 0x05, 0x65, 0x88, 0x84, 0x00, 0x10};
  auto requests = [&] {
    std::size_t n = 0;
    for (const auto& c : phone.drain()) {
      const auto* send = std::get_if<net::command::SendFrame>(&c);
      if (!send) continue;
      protocol::FrameDecoder decoder;
      auto frames = protocol::decode_frames(decoder, send->frame);
      n += frames.size() == 1 && frames[0].kind == protocol::FrameKind::RequestKeyframe;
    }
    return n;
  };
  feed({length_prefixed});
  EXPECT_EQ(requests(), 1u);
  feed({length_prefixed});
  EXPECT_EQ(requests(), 0u);  // too soon
  mw::testing::advance_clock(std::chrono::seconds(2));
  feed({length_prefixed});
  EXPECT_EQ(requests(), 1u);
  EXPECT_TRUE(printed("     asking the phone for a keyframe (1 refusals so far)"));
  EXPECT_TRUE(printed("     asking the phone for a keyframe (3 refusals so far)"));
  EXPECT_NE(out.back().find("  last: NAL is length-prefixed (AVCC)"), std::string::npos) << out.back();
}

TEST_F(VideoPath, RecordCommandWritesTheStreamAndTheAudio) {
  protocol::StreamMetadata metadata;
  metadata.width = 96;
  metadata.height = 64;
  metadata.fps = 0;
  dispatch_network_event(loop, net::event::Metadata{metadata});
  handle_console_line(loop, "record");
  ASSERT_TRUE(loop.recording.recorder);
  EXPECT_TRUE(loop.app.ui.copy().recording);
  EXPECT_TRUE(recording_active.load());
  const fs::path mp4 = loop.recording.recorder->recorder.mp4_path();
  EXPECT_EQ(mp4.parent_path(), root_ / "Videos" / "Myrtlewave");

  feed(vcam::test::encode_pattern(96, 64, 5));
  protocol::AudioPacket pcm;
  pcm.sample_rate = 0;  // unknown: 48 kHz mono
  pcm.channels = 0;
  pcm.opus_data = Bytes(960, 0x01);
  dispatch_network_event(loop, net::event::Audio{pcm});

  const fs::path wav = loop.recording.recorder->recorder.wav_path();
  handle_console_line(loop, "record off");  // the argument does not matter
  EXPECT_FALSE(loop.recording.recorder);
  EXPECT_FALSE(loop.app.ui.copy().recording);
  EXPECT_FALSE(recording_active.load());
  EXPECT_GT(fs::file_size(mp4), 100u);
  EXPECT_EQ(fs::file_size(wav), 44u + 960u);
  // The saved file is shown through Explorer, its path quoted.
  const auto shown = win::testing::shell_execute_calls();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], (win::testing::ShellExecuteCall{u"open", u"explorer.exe",
                                                      u"\"" + utf8_to_utf16_lossy(mp4.string()) + u"\"",
                                                      u"", win::sw_shownormal}));
}

TEST_F(VideoPath, RecordingWithoutVideoSavesNothingAndOpensNothing) {
  protocol::StreamMetadata metadata;
  metadata.width = 96;
  metadata.height = 64;
  dispatch_network_event(loop, net::event::Metadata{metadata});
  handle_console_line(loop, "record");
  ASSERT_TRUE(loop.recording.recorder);
  const fs::path mp4 = loop.recording.recorder->recorder.mp4_path();
  handle_console_line(loop, "record");
  EXPECT_FALSE(loop.recording.recorder);
  EXPECT_FALSE(fs::exists(mp4));
  EXPECT_TRUE(win::testing::shell_execute_calls().empty());
}

}  // namespace
}  // namespace mw::app
