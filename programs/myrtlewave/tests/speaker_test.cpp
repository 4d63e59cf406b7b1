// The PC's sound to the phone: the health verdict, the pump on the stand-in's loopback capture
// (frames sent, muting, markers, a default output that changes or is missing) and the loop's
// switch that follows the phone.
#include "features/speaker.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "loop_fixture.hpp"
#include "mw/base/json.hpp"
#include "mw/loopback/volume.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;
using loopback::LoopbackError;
using loopback::LoopbackErrorKind;
using loopback::LoopbackStats;

TEST(SpeakerHealthTest, Verdicts) {
  const auto stats = [](double seconds, std::uint64_t dropped, std::optional<LoopbackError> error = {}) {
    LoopbackStats s;
    s.frames_captured = static_cast<std::uint64_t>(seconds * 48000);
    s.seconds_captured = seconds;
    s.dropped_frames = dropped;
    s.last_error = error;
    return s;
  };
  const LoopbackError gone = LoopbackError::coded(LoopbackErrorKind::NoOutputDevice, 0);
  struct Case {
    LoopbackStats stats;
    bool mute_undone;
    std::chrono::milliseconds since_start;
    std::optional<SpeakerHealth> want;
  };
  const Case cases[] = {
      {stats(2.9, 0), false, 10s, std::nullopt},
      {stats(3.0, 0), false, 10s, SpeakerHealth{}},
      {stats(3.0, 480), false, 10s, SpeakerHealth{SpeakerHealthKind::DroppingFrames, {}, 480}},
      {stats(1.0, 480), true, 10s, SpeakerHealth{SpeakerHealthKind::MuteUndone}},
      {stats(5.0, 480, gone), true, 10s, SpeakerHealth{SpeakerHealthKind::CaptureFailed, gone}},
      // No frame at all: only after the capture had its time to deliver one.
      {stats(0, 0), false, 2999ms, std::nullopt},
      {stats(0, 0), false, 3000ms, SpeakerHealth{SpeakerHealthKind::NoAudio}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(judge_speaker_health(c.stats, c.mute_undone, c.since_start), c.want) << c.stats.seconds_captured;

  using Kind = SpeakerStatus::Kind;
  EXPECT_EQ(speaker_status_of(std::nullopt), SpeakerStatus{});
  EXPECT_EQ(speaker_status_of(SpeakerHealth{}), SpeakerStatus{});
  EXPECT_EQ(speaker_status_of(SpeakerHealth{SpeakerHealthKind::CaptureFailed,
                                            LoopbackError::unsupported(loopback::MixFormatError::SampleFormat)}),
            (SpeakerStatus{Kind::Failed, 4, 2, 0}));
  EXPECT_EQ(speaker_status_of(SpeakerHealth{SpeakerHealthKind::CaptureFailed, gone}), (SpeakerStatus{Kind::Failed}));
  EXPECT_EQ(speaker_status_of(SpeakerHealth{SpeakerHealthKind::NoAudio}), SpeakerStatus{Kind::Silent});
  EXPECT_EQ(speaker_status_of(SpeakerHealth{SpeakerHealthKind::DroppingFrames, {}, 7}),
            (SpeakerStatus{Kind::Dropping, 0, 0, 7}));
}

constexpr const char* k51I24 = R"({"tag": 65534, "channels": 6, "rate": 96000, "bits": 24, "subFormat": "pcm"})";
constexpr const char* kStereoF32 = R"({"tag": 3, "channels": 2, "rate": 48000, "bits": 32})";

// Lines printed from the pump's thread and the test's, kept under a lock.
struct Lines {
  std::mutex mutex;
  std::vector<std::string> out, err;
  bool has(std::string_view line, bool error = false) {
    std::lock_guard lock(mutex);
    const auto& v = error ? err : out;
    return std::ranges::find(v, line) != v.end();
  }
};

class SpeakerPumpTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    env_.set("APPDATA", (root_ / "AppData").string());  // the marker and the preference
    win::testing::set_audio_clock(0ns);
    publish_speaker_health(std::nullopt);
  }
  void endpoints(std::string_view default_id, double volume = 1.0) {
    std::ofstream(root_ / "audio.json") << std::boolalpha << R"({"renderEndpoints": [
      {"id": "speakers", "name": "Speakers", "default": )" << (default_id == "speakers") << R"(, "volume": )" << volume
                                        << R"(, "mixFormat": )" << k51I24 << R"(, "source": {"tone": 440, "amplitude": 0.5}},
      {"id": "headset", "name": "Headset", "default": )" << (default_id == "headset") << R"(, "volume": )" << volume
                                        << R"(, "mixFormat": )" << kStereoF32 << R"(, "source": {"tone": 440, "amplitude": 0.5}}]})";
  }
  template <class F>
  void wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
  }
  // Plays `span` of sound in 20 ms steps, each taken by the capture before the next.
  void play(std::chrono::milliseconds span) {
    wait_for([&] { return win::testing::call_count("IAudioClient::Start") > starts_; });
    for (auto t = 0ms; t < span; t += 20ms) {
      const std::uint64_t before = pump_.status().frames_captured;
      win::testing::advance_audio_clock(20ms);
      wait_for([&] { return pump_.status().frames_captured > before; });
    }
  }
  std::vector<protocol::AudioPacket> sent() {
    std::vector<protocol::AudioPacket> packets;
    for (const auto& f : testing::take_sent_frames(phone_)) {
      EXPECT_EQ(f.kind, protocol::FrameKind::SpeakerAudio);
      auto p = protocol::decode_audio_packet(as_bytes(f.json));
      if (p) packets.push_back(std::move(*p));
    }
    return packets;
  }
  float volume() { return *loopback::CoreAudioVolume().read(); }
  bool marker() { return std::filesystem::exists(*loopback::speaker_muted_marker_path()); }

  Lines lines_;
  std::size_t starts_ = 0;
  testing::FakeNetwork phone_;
  SpeakerPump pump_{LoopOutput{[this](std::string_view l) {
                                 std::lock_guard lock(lines_.mutex);
                                 lines_.out.emplace_back(l);
                               },
                               [this](std::string_view l) {
                                 std::lock_guard lock(lines_.mutex);
                                 lines_.err.emplace_back(l);
                               }},
                    300ms};
};

TEST_F(SpeakerPumpTest, SendsTheDesktopToneAs48kStereoPcm) {
  endpoints("speakers");
  starts_ = win::testing::call_count("IAudioClient::Start");
  ASSERT_TRUE(pump_.start(phone_.handle));
  EXPECT_FALSE(pump_.start(phone_.handle));  // already running
  EXPECT_FALSE(marker());
  play(3000ms);
  wait_for([&] { return pump_.status().health == SpeakerHealth{}; });
  const SpeakerPumpStatus s = pump_.status();
  EXPECT_EQ(s.device_id, "speakers");
  EXPECT_TRUE(s.capturing);
  EXPECT_EQ(s.dropped_frames, 0u);
  EXPECT_EQ(current_speaker_health(), SpeakerHealth{});

  const auto packets = sent();
  ASSERT_GE(packets.size(), 140u);  // 3 s at 96 kHz: 150 chunks, the last ones may still wait
  for (const auto& p : packets) {
    EXPECT_EQ(p.codec, "pcm");
    EXPECT_EQ(p.sample_rate, 48000);
    EXPECT_EQ(p.channels, 2);
    EXPECT_EQ(p.opus_data.size(), 3840u);
    EXPECT_GT(p.timestamp_micros, 1'600'000'000'000'000u);
  }
  // The 440 Hz tone at half scale on both channels, at its pitch across chunk boundaries.
  std::vector<std::int16_t> left;
  for (std::size_t k = 10; k < 130; ++k) {
    const auto pcm = audio::pcm16_samples(packets[k].opus_data);
    for (std::size_t i = 0; i < pcm.size(); i += 2) {
      EXPECT_EQ(pcm[i], pcm[i + 1]);
      left.push_back(pcm[i]);
    }
  }
  std::int32_t peak = 0;
  int crossings = 0;
  for (std::size_t i = 1; i < left.size(); ++i) {
    peak = std::max<std::int32_t>(peak, std::abs(left[i]));
    if ((left[i - 1] < 0) != (left[i] < 0)) ++crossings;
  }
  EXPECT_NEAR(peak, 16384, 400);
  EXPECT_NEAR(crossings / 2.0 / (static_cast<double>(left.size()) / 48000.0), 440.0, 1.0);

  pump_.stop();
  EXPECT_FALSE(pump_.running());
  EXPECT_EQ(pump_.status(), SpeakerPumpStatus{});
  std::lock_guard lock(lines_.mutex);
  ASSERT_GE(lines_.out.size(), 3u);
  EXPECT_EQ(lines_.out.front(), "  speaker: capture started (Keep PC audio playing)");
  EXPECT_TRUE(lines_.out[1].starts_with("  speaker packet: bytes=3840 rms=")) << lines_.out[1];
  EXPECT_TRUE(lines_.out[1].ends_with(" mix=I24 96000Hz 6ch")) << lines_.out[1];
  EXPECT_EQ(lines_.out.back(), "  speaker: capture stopped");
}

TEST_F(SpeakerPumpTest, ATurnSendsTwentyOfTheWaitingChunksAndTheNextTurnTheRest) {
  endpoints("headset");  // 48 kHz stereo: every device frame is one frame of a chunk
  loopback::CoreAudioVolume volume;
  loopback::LoopbackCapture capture(volume, [](std::string_view) {});
  starts_ = win::testing::call_count("IAudioClient::Start");
  ASSERT_EQ(capture.start(false), true);
  wait_for([&] { return win::testing::call_count("IAudioClient::Start") > starts_; });
  win::testing::advance_audio_clock(500ms);  // 25 chunks: the capture's whole half second
  wait_for([&] { return capture.stats().frames_captured == 24000; });

  std::optional<loopback::LoopbackChunk> last;
  EXPECT_EQ(send_waiting_speaker_chunks(capture, phone_.handle, last), 20);
  EXPECT_EQ(sent().size(), 20u);
  EXPECT_EQ(send_waiting_speaker_chunks(capture, phone_.handle, last), 5);
  const auto rest = sent();
  ASSERT_EQ(rest.size(), 5u);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->pcm, rest.back().opus_data);
  EXPECT_EQ(send_waiting_speaker_chunks(capture, phone_.handle, last), 0);
  EXPECT_EQ(capture.stats().dropped_frames, 0u);
  capture.stop();
}

TEST_F(SpeakerPumpTest, MutesAfterTheFirstLoudChunkAndFollowsANewDefaultOutput) {
  endpoints("speakers", 0.35);
  loopback::write_speaker_mutes_local(true);
  starts_ = win::testing::call_count("IAudioClient::Start");
  ASSERT_TRUE(pump_.start(phone_.handle));
  EXPECT_TRUE(lines_.has("  speaker: capture started (Mute this PC)"));
  EXPECT_TRUE(marker());
  EXPECT_FLOAT_EQ(volume(), 0.35f);  // nothing heard yet
  play(100ms);
  wait_for([&] { return pump_.status().muted; });
  EXPECT_FLOAT_EQ(volume(), 0.0f);

  // The headset becomes the default: the capture moves to it within about a second, and the
  // old capture's stop gives the saved level back to whatever is the default now.
  endpoints("headset", 0.6);
  wait_for([&] { return lines_.has("  speaker: default output changed — reopened the capture", true); });
  EXPECT_FLOAT_EQ(volume(), 0.35f);
  wait_for([&] { return pump_.status().device_id == "headset"; });
  starts_ = win::testing::call_count("IAudioClient::Start") - 1;
  play(100ms);
  wait_for([&] { return pump_.status().muted; });
  EXPECT_FLOAT_EQ(volume(), 0.0f);

  pump_.stop();
  EXPECT_FLOAT_EQ(volume(), 0.35f);
  EXPECT_FALSE(marker());
}

TEST_F(SpeakerPumpTest, MissingOrSilentOutputsAreJudged) {
  // No default output: the capture thread starts and fails; the pump reports it.
  std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": []})";
  ASSERT_TRUE(pump_.start(phone_.handle));
  wait_for([&] { return pump_.status().health.has_value(); });
  EXPECT_EQ(pump_.status().health->kind, SpeakerHealthKind::CaptureFailed);
  EXPECT_EQ(pump_.status().health->error->kind, LoopbackErrorKind::NoOutputDevice);
  EXPECT_EQ(speaker_status_of(current_speaker_health()).kind, SpeakerStatus::Kind::Failed);
  pump_.stop();

  // A device that sends nothing at all while idle: no audio once the pump's wait is over.
  std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": "quiet", "default": true, "mixFormat": )"
                                      << kStereoF32 << "}]}";
  ASSERT_TRUE(pump_.start(phone_.handle));
  wait_for([&] { return pump_.status().health.has_value(); });
  EXPECT_EQ(pump_.status().health, SpeakerHealth{SpeakerHealthKind::NoAudio});
  pump_.stop();
  EXPECT_TRUE(sent().empty());
}

// The loop starts the pump only while a session is live, and stops it when the phone switches
// it off or the session ends.
class SpeakerLoopTest : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    env_.set("APPDATA", (root_ / "AppData").string());
    std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": "spk", "default": true, "mixFormat": )"
                                        << kStereoF32 << "}]}";
  }
  void speaker(bool on) {
    protocol::FeatureStateSnapshot state;
    state.speaker_on = on;
    dispatch_network_event(loop, net::event::FeatureState{state});
  }
};

TEST_F(SpeakerLoopTest, FollowsThePhonesSwitchWhileLive) {
  speaker(true);
  EXPECT_FALSE(loop.speaker.running);  // no live session
  handle_status_change(loop, net::status::Live{"Ann", 0, true, true});
  speaker(true);
  EXPECT_TRUE(loop.speaker.running);
  speaker(false);
  EXPECT_FALSE(loop.speaker.running);
  speaker(true);
  handle_status_change(loop, net::status::Offline{});
  EXPECT_FALSE(loop.speaker.running);
  const std::vector<std::string> want = {"  speaker: capture started (Keep PC audio playing)",
                                         "  speaker: capture stopped",
                                         "  speaker: capture started (Keep PC audio playing)",
                                         "  speaker: capture stopped"};
  std::vector<std::string> speaker_lines;
  for (const auto& l : out)
    if (l.starts_with("  speaker:")) speaker_lines.push_back(l);
  EXPECT_EQ(speaker_lines, want);
}

}  // namespace
}  // namespace mw::app
