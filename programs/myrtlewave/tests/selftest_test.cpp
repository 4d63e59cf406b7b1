#include "mw/app/selftest.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>

#include "mw/app/language.hpp"
#include "mw/app/probes.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

using Lines = std::vector<std::string>;

struct Captured {
  Lines out, err;
  LoopOutput output() {
    return {[this](std::string_view l) { out.emplace_back(l); }, [this](std::string_view l) { err.emplace_back(l); }};
  }
};

// The first column of the bar, or -1.
int bar_start(const std::vector<std::uint8_t>& frame, std::uint32_t width) {
  for (std::uint32_t x = 0; x < width; ++x) {
    const std::uint8_t* p = frame.data() + std::size_t{x} * 4;
    const bool in_bar = p[0] == 40 && p[1] == 80 && p[2] == 250;
    const std::uint8_t* before = frame.data() + std::size_t{(x + width - 1) % width} * 4;
    const bool before_in_bar = before[0] == 40 && before[1] == 80 && before[2] == 250;
    if (in_bar && !before_in_bar) return static_cast<int>(x);
  }
  return -1;
}

TEST(TestPattern, BarMovesEightPixelsAndWraps) {
  const auto f0 = test_pattern_frame(1280, 720, 0);
  ASSERT_EQ(f0.size(), 1280u * 720 * 4);
  EXPECT_EQ(bar_start(f0, 1280), 0);
  EXPECT_EQ(f0[159 * 4 + 2], 250);  // column 159 still in the bar
  EXPECT_EQ(f0[160 * 4 + 2], 160 * 255 / 1280);
  // The gradient at column 640: v = 127.
  EXPECT_EQ((std::array<int, 4>{f0[640 * 4], f0[640 * 4 + 1], f0[640 * 4 + 2], f0[640 * 4 + 3]}),
            (std::array<int, 4>{200 - 63, 63 + 60, 127, 255}));
  // Every row is the same.
  EXPECT_TRUE(std::equal(f0.begin(), f0.begin() + 1280 * 4, f0.end() - 1280 * 4));
  EXPECT_EQ(bar_start(test_pattern_frame(1280, 720, 1), 1280), 8);
  EXPECT_EQ(bar_start(test_pattern_frame(1280, 720, 160), 1280), 0);
  // The bar wraps: at frame 150 it starts at 1200 and runs on through column 79.
  const auto f150 = test_pattern_frame(1280, 720, 150);
  EXPECT_EQ(bar_start(f150, 1280), 1200);
  EXPECT_EQ(f150[79 * 4 + 2], 250);
  EXPECT_NE(f150[80 * 4 + 2], 250);
  // Width 7: a bar one pixel wide.
  const auto narrow = test_pattern_frame(7, 1, 0);
  EXPECT_EQ(narrow[2], 250);
  EXPECT_NE(narrow[4 + 2], 250);
  EXPECT_TRUE(test_pattern_frame(0, 5, 3).empty());
}

// The stand-in's machine with no audio fixture: no output device at all.
using AudioSelftest = win::test::StandInTest;

TEST_F(AudioSelftest, TheToneDecodesAndMetersWithoutAnOutputDevice) {
  Captured c;
  EXPECT_EQ(run_audio_selftest(c.output()), 0) << ::testing::PrintToString(c.err);
  ASSERT_GE(c.out.size(), 4u);
  EXPECT_TRUE(c.out[2].starts_with("  decoded 28800 samples (peak ")) << c.out[2];
  EXPECT_TRUE(c.out[3].starts_with("  queued 30 packets, ")) << c.out[3];
  EXPECT_EQ(c.out[5], "AUDIO SELF-TEST PASSED — Opus decodes and the player is fed.");
}

// An output that opens and then never takes a sample.
class StalledOutput : public audio::OutputHost {
  struct Stream : audio::OutputStream {
    std::expected<void, std::string> play() override { return {}; }
  };

 public:
  std::expected<std::vector<audio::OutputDeviceEntry>, std::string> output_devices() override {
    return std::vector<audio::OutputDeviceEntry>{{"stalled", "Stalled"}};
  }
  std::optional<std::string> default_output_device() override { return "stalled"; }
  std::expected<audio::StreamConfig, std::string> default_output_config(const std::string&) override {
    return audio::StreamConfig{2, 48000, audio::SampleFormat::I16};
  }
  std::expected<std::vector<audio::SupportedConfigRange>, std::string> supported_output_configs(
      const std::string&) override {
    return std::vector<audio::SupportedConfigRange>{{2, 48000, 48000, audio::SampleFormat::I16}};
  }
  std::expected<std::unique_ptr<audio::OutputStream>, std::string> build_output_stream(
      const std::string&, const audio::StreamConfig&, audio::OutputDataCallback, audio::OutputErrorCallback) override {
    return std::unique_ptr<audio::OutputStream>(std::make_unique<Stream>());
  }
};

// The player is kept while the tone plays out, but a device that stopped taking samples does
// not hold the test up for ever.
TEST_F(AudioSelftest, AStalledDeviceEndsTheWaitAtTheLimit) {
  StalledOutput host;
  AudioSelftestServices s = system_audio_selftest_services();
  s.output_host = [&host]() -> audio::OutputHost& { return host; };
  s.play_out_limit = std::chrono::milliseconds(20);
  s.device_buffer = std::chrono::milliseconds(0);
  Captured c;
  EXPECT_EQ(run_audio_selftest(c.output(), s), 0) << ::testing::PrintToString(c.err);
  ASSERT_GE(c.out.size(), 4u);
  EXPECT_TRUE(c.out[3].starts_with("  queued 30 packets, ")) << c.out[3];
}

TEST_F(AudioSelftest, SilenceFailsBeforeAnyPlayer) {
  // Packets of digital silence from the same table's framing: an Opus "silence" frame.
  static constexpr std::array<std::uint8_t, 3> kSilent = {0xF8, 0xFF, 0xFE};
  std::vector<std::span<const std::uint8_t>> silent(30, std::span<const std::uint8_t>(kSilent));
  AudioSelftestServices s = system_audio_selftest_services();
  bool player_made = false;
  s.output_host = [&, host = s.output_host]() -> audio::OutputHost& {
    player_made = true;
    return host();
  };
  s.packets = silent;
  Captured c;
  EXPECT_EQ(run_audio_selftest(c.output(), s), 1);
  EXPECT_EQ(c.err.back(), "  FAILED: the tone decoded as silence");
  EXPECT_FALSE(player_made);
}

// A camera that notes what was done to it.
struct FakeCamera : vcam::VirtualCamera {
  std::vector<std::string>* calls;
  explicit FakeCamera(std::vector<std::string>* c) : calls(c) {}
  void stop() override { calls->push_back("stop"); }
  void shutdown() override { calls->push_back("shutdown"); }
};

class CameraSelftest : public ::testing::Test {
 protected:
  CameraSelftestServices services(vcam::StartOutcome outcome = vcam::StartOutcome::Running) {
    CameraSelftestServices s;
    s.create_ring = [this](std::uint32_t w, std::uint32_t h, std::uint32_t fps) {
      return vcam::create_frame_ring_at(ring_path, w, h, fps);
    };
    s.platform.register_camera_source = [] { return std::expected<void, vcam::CameraError>{}; };
    s.platform.create_virtual_camera = [this, outcome](std::string_view name) {
      calls.push_back(std::string("create ") + std::string(name));
      return std::expected<vcam::CreatedCamera, std::string>(
          vcam::CreatedCamera{std::make_shared<FakeCamera>(&calls), outcome});
    };
    s.run_for = std::chrono::milliseconds(600);
    s.frame_wait = std::chrono::milliseconds(5);
    return s;
  }
  void TearDown() override { std::filesystem::remove(ring_path); }
  std::filesystem::path ring_path =
      std::filesystem::temp_directory_path() / ("mw-selftest-ring-" + std::to_string(::getpid()) + ".bin");
  std::vector<std::string> calls;
  Captured c;
};

TEST_F(CameraSelftest, PublishesThePatternAndReleasesTheCamera) {
  EXPECT_EQ(run_camera_selftest(c.output(), services()), 0);
  EXPECT_EQ(calls, (std::vector<std::string>{"create Myrtlewave", "stop", "shutdown"}));
  EXPECT_TRUE(c.out[0].starts_with("Virtual-camera self-test: publishing a test pattern for 0s"));
  EXPECT_TRUE(c.out.back() == "If the Camera app showed a moving bar, the virtual camera works.");
  EXPECT_TRUE(c.out[c.out.size() - 2].starts_with("VCAM SELF-TEST PASSED — "));
  // 30 a second over 0.6 s; a loaded machine (or a sanitizer build) publishes fewer, never
  // none, and shows its progress every 30 frames.
  const std::string& passed = c.out[c.out.size() - 2];
  const auto frames = std::stoull(passed.substr(std::string_view("VCAM SELF-TEST PASSED — ").size()));
  EXPECT_GT(frames, 0u) << passed;
  EXPECT_EQ(std::ranges::any_of(c.out, [](const std::string& l) {
              return l.starts_with("  published ") && !l.starts_with("  published 0 ") &&
                     l.find(" frames (") != std::string::npos;
            }),
            frames >= 30)
      << passed;
  // The ring holds the last picture written: a full-size frame.
  auto reader = vcam::open_frame_ring_at(ring_path);
  ASSERT_TRUE(reader.has_value());
  const auto frame = vcam::read_ring_frame(*reader);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->width, 1280u);
}

TEST_F(CameraSelftest, FailuresReleaseWhatWasMade) {
  EXPECT_EQ(run_camera_selftest(c.output(), services(vcam::StartOutcome::StartFailed)), 1);
  EXPECT_EQ(calls, (std::vector<std::string>{"create Myrtlewave", "shutdown"}));
  EXPECT_EQ(c.err, (Lines{"", "VCAM SELF-TEST FAILED — Start() did not succeed",
                          "  (the CLSID is registered; check that the source DLL activates)"}));

  Captured admin;
  auto s = services();
  s.platform.register_camera_source = [] {
    return std::expected<void, vcam::CameraError>(std::unexpected(vcam::CameraError{vcam::CameraError::Kind::NeedsAdmin,
                                                                                    std::string(vcam::kRegisterAction)}));
  };
  EXPECT_EQ(run_camera_selftest(admin.output(), s), 1);
  ASSERT_EQ(admin.err.size(), 1u);
  EXPECT_TRUE(admin.err[0].starts_with("  FAILED to register the COM source DLL: "));
}

TEST(DisplayProbe, Verdicts) {
  Captured found, missing;
  EXPECT_EQ(display_probe([] { return std::optional<std::uint32_t>(3); }, found.output()), 0);
  EXPECT_EQ(found.out, Lines{"Myrtlewave Display driver present — protocol version 3"});
  EXPECT_EQ(display_probe([] { return std::optional<std::uint32_t>(); }, missing.output()), 1);
  EXPECT_EQ(missing.out, (Lines{"Myrtlewave Display driver not found — extended display unavailable.",
                                "Install it from the Myrtlewave installer, or see windows/drivers/mw-idd/README.md."}));
}

TEST(SelftestNotice, BothLanguages) {
  set_chinese_ui(true);
  EXPECT_TRUE(selftest_unavailable_text().starts_with("这个版本没有内置自检"));
  set_chinese_ui(false);
  EXPECT_TRUE(selftest_unavailable_text().starts_with("This build has no self-test — "));
}

}  // namespace
}  // namespace mw::app
