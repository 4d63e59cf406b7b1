#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <thread>

#include "mw/loopback/capture.hpp"
#include "mw/win/core_audio.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::loopback {
namespace {

using namespace std::chrono_literals;

constexpr const char* kSpeakers = "{0.0.0.00000000}.{speakers}";

// An audio fixture with one default endpoint, a device clock moved by hand, and the capture.
class CaptureTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    win::testing::set_audio_clock(0ns);
  }
  void endpoint(const std::string& mix_format, const std::string& source, double volume = 1.0,
                bool is_default = true) {
    std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": ")" << kSpeakers
                                        << R"(", "name": "Speakers", "default": )" << (is_default ? "true" : "false")
                                        << R"(, "mixFormat": )" << mix_format << R"(, "source": )" << source
                                        << R"(, "volume": )" << volume << "}]}";
  }
  // Starts the capture and waits until its client runs, so that the clock moves after it. The
  // call count of Start goes up as the call begins, before the client reads its start time, so
  // the sign that Start returned is the capture thread's first packet poll after it.
  void begin(bool mute) {
    const std::size_t polled = win::testing::call_count("IAudioCaptureClient::GetNextPacketSize");
    ASSERT_EQ(capture_.start(mute), true);
    wait_for([&] { return win::testing::call_count("IAudioCaptureClient::GetNextPacketSize") > polled; });
  }
  // Moves the device clock on and waits until the capture thread took every packet due.
  void play(std::chrono::milliseconds span, std::uint64_t device_rate) {
    const std::uint64_t before = capture_.stats().frames_captured;
    win::testing::advance_audio_clock(span);
    const std::uint64_t want = before + device_rate * static_cast<std::uint64_t>(span.count()) / 1000;
    wait_for([&] { return capture_.stats().frames_captured >= want; });
  }
  template <class F>
  void wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
  }
  LoopbackStats finished() {
    wait_for([&] { return !capture_.stats().capturing && capture_.stats().last_error.has_value(); });
    return capture_.stats();
  }

  CoreAudioVolume volume_;
  std::vector<std::string> err_;
  LoopbackCapture capture_{volume_, [this](std::string_view l) { err_.emplace_back(l); }};
};

constexpr const char* k51I24 = R"({"tag": 65534, "channels": 6, "rate": 96000, "bits": 24, "subFormat": "pcm"})";
constexpr const char* kStereoF32 = R"({"tag": 3, "channels": 2, "rate": 48000, "bits": 32})";
constexpr const char* kTone = R"({"tone": 440, "amplitude": 0.5})";

TEST_F(CaptureTest, CapturesADesktopToneAt48kStereo) {
  endpoint(k51I24, kTone);
  begin(false);
  EXPECT_EQ(capture_.start(true), false);  // already running: the mute mode stays off
  play(200ms, 96000);
  const LoopbackStats s = capture_.stats();
  EXPECT_EQ(s.device_id, kSpeakers);
  EXPECT_EQ(s.mix_format, (MixFormat{96000, 6, SampleFormat::I24}));
  EXPECT_TRUE(s.capturing);
  EXPECT_EQ(s.frames_captured, 19200u);
  EXPECT_DOUBLE_EQ(s.seconds_captured, 0.4);  // device frames over 48000, as reported
  EXPECT_EQ(s.dropped_frames, 0u);
  EXPECT_NEAR(s.rms, 0.5 * 32767 / std::sqrt(2.0), 150.0);

  // 20 packets of 960 device frames give 479 + 19 x 480 frames at 48 kHz: nine whole chunks.
  int chunks = 0;
  std::vector<std::int16_t> left;
  while (auto c = capture_.pop_chunk()) {
    ++chunks;
    for (std::size_t i = 0; i < 960; ++i) {
      std::int16_t l, r;
      std::memcpy(&l, c->pcm.data() + 4 * i, 2);
      std::memcpy(&r, c->pcm.data() + 4 * i + 2, 2);
      ASSERT_EQ(l, r);
      left.push_back(l);
    }
  }
  EXPECT_EQ(chunks, 9);
  // The tone at 48 kHz: one frame per source frame pair, so sample k is the tone at 2k + 1.
  for (std::size_t k = 100; k < left.size(); k += 97) {
    const double expected = 0.5 * 32767 * std::sin(2 * M_PI * 440 * static_cast<double>(2 * k + 1) / 96000.0);
    ASSERT_NEAR(left[k], expected, 3.0) << k;
  }
  capture_.stop();
  EXPECT_FALSE(capture_.pop_chunk());
  EXPECT_FALSE(capture_.running());
}

TEST_F(CaptureTest, SilentPacketsAreConvertedSilence) {
  endpoint(k51I24, R"({"silent": true})");
  begin(false);
  play(100ms, 96000);
  int chunks = 0;
  while (auto c = capture_.pop_chunk()) {
    ++chunks;
    EXPECT_EQ(c->peak, 0);
  }
  EXPECT_EQ(chunks, 4);  // 4799 frames at 48 kHz, not twice that
  EXPECT_EQ(capture_.stats().rms, 0.0);
}

TEST_F(CaptureTest, EachFailingCallEndsTheThreadWithItsErrorAndCode) {
  struct Case {
    const char* call;
    std::uint32_t code;
    std::string debug;
  };
  const Case cases[] = {
      {"co_initialize_ex", 0x8000FFFF, "ComInit(-2147418113)"},
      {"co_create_instance", 0x80040154, "ComInit(-2147221164)"},
      {"IMMDeviceEnumerator::GetDefaultAudioEndpoint", 0x80070490, "NoOutputDevice(-2147023728)"},
      {"IMMDevice::Activate", 0x88890004, "Activate(-2004287484)"},
      {"IAudioClient::GetMixFormat", 0x80004005, "MixFormat(-2147467259)"},
      {"IAudioClient::Initialize", 0x88890008, "Initialize(-2004287480)"},
      {"IAudioClient::GetService", 0x80004002, "Activate(-2147467262)"},
      {"IAudioClient::Start", 0x88890004, "Start(-2004287484)"},
      {"IAudioCaptureClient::GetNextPacketSize", 0x88890004, "Capture(-2004287484)"},
  };
  endpoint(kStereoF32, kTone);
  for (const auto& c : cases) {
    win::testing::SimulatedMachine fresh;
    win::testing::set_audio_clock(0ns);
    win::testing::fail_call(c.call, c.code);
    ASSERT_EQ(capture_.start(false), true);
    const LoopbackStats s = finished();
    ASSERT_TRUE(s.last_error);
    EXPECT_EQ(debug_text(*s.last_error), c.debug) << c.call;
    EXPECT_FALSE(capture_.pop_chunk());
    capture_.stop();
  }
}

TEST_F(CaptureTest, NoDeviceOrAnEmptyMixFormatIsRecorded) {
  struct Case {
    std::string fixture_format;
    bool is_default;
    std::string debug;
  };
  const Case cases[] = {
      {kStereoF32, false, "NoOutputDevice(-2147023728)"},
      {R"({"tag": 3, "channels": 0, "rate": 48000, "bits": 32})", true, "Unsupported(NoChannels)"},
      {R"({"tag": 3, "channels": 2, "rate": 0, "bits": 32})", true, "Unsupported(NoSampleRate)"},
  };
  for (const auto& c : cases) {
    endpoint(c.fixture_format, kTone, 1.0, c.is_default);
    ASSERT_EQ(capture_.start(false), true);
    const LoopbackStats s = finished();
    EXPECT_EQ(debug_text(*s.last_error), c.debug);
    EXPECT_EQ(s.rms, 0.0);
    EXPECT_EQ(s.seconds_captured, 0.0);
    EXPECT_EQ(s.peak, 0);
    capture_.stop();
  }
  // A new start after a stop begins with a fresh status.
  endpoint(kStereoF32, kTone);
  begin(false);
  play(40ms, 48000);
  EXPECT_FALSE(capture_.stats().last_error);
}

TEST_F(CaptureTest, ARemovedDeviceBreaksTheCaptureOff) {
  endpoint(kStereoF32, kTone);
  begin(false);
  play(20ms, 48000);
  std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": []})";
  win::testing::advance_audio_clock(20ms);
  EXPECT_EQ(debug_text(*finished().last_error), "Capture(-2004287484)");
  EXPECT_TRUE(capture_.running());  // until its owner stops it
}

TEST_F(CaptureTest, MuteModeMutesAfterSoundAndStopRestoresTheLevel) {
  endpoint(kStereoF32, kTone, 0.35);
  begin(true);
  play(60ms, 48000);
  ASSERT_TRUE(capture_.pop_chunk());  // loud
  EXPECT_FLOAT_EQ(*volume_.read(), 0.35f);
  ASSERT_TRUE(capture_.pop_chunk());  // the mute happens here
  EXPECT_FLOAT_EQ(*volume_.read(), 0.0f);
  EXPECT_TRUE(capture_.stats().muted);
  capture_.stop();
  EXPECT_FLOAT_EQ(*volume_.read(), 0.35f);
  std::ifstream log(root_ / "audio-log.jsonl");
  std::string l1, l2;
  std::getline(log, l1);
  std::getline(log, l2);
  EXPECT_EQ(l1, std::string(R"({"call":"SetMasterVolumeLevelScalar","endpoint":")") + kSpeakers + R"(","level":0.0})");
  EXPECT_NE(l2.find(R"("level":0.3)"), std::string::npos) << l2;  // 0.35 as a float
  EXPECT_TRUE(err_.empty());
}

TEST_F(CaptureTest, AMutedEndpointWhoseLoopbackFallsSilentIsUnmuted) {
  std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": "x", "default": true, "volume": 0.8,
    "mixFormat": )" << kStereoF32 << R"(, "source": {"tone": 440}, "loopbackWhenMuted": false}]})";
  begin(true);
  for (int i = 0; i < 100 && !capture_.mute_undone(); ++i) {
    play(20ms, 48000);
    while (capture_.pop_chunk()) {
    }
  }
  EXPECT_TRUE(capture_.mute_undone());
  EXPECT_FLOAT_EQ(*volume_.read(), 0.8f);
}

TEST_F(CaptureTest, VolumeAndDeviceIdFollowTheCurrentDefault) {
  endpoint(kStereoF32, kTone, 0.5, false);
  EXPECT_EQ(debug_text(volume_.read().error()), "Volume(-2147023728)");
  EXPECT_FALSE(default_render_device_id());
  endpoint(kStereoF32, kTone, 0.5, true);
  EXPECT_EQ(default_render_device_id(), kSpeakers);
  EXPECT_TRUE(volume_.set(NAN));
  EXPECT_FLOAT_EQ(*volume_.read(), 1.0f);
  win::testing::fail_call("IAudioEndpointVolume::SetMasterVolumeLevelScalar", 0x80070005);
  EXPECT_EQ(debug_text(volume_.set(0.2f).error()), "Volume(-2147024891)");
}

}  // namespace
}  // namespace mw::loopback
