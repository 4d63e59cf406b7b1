// The PC's sound for a share's viewers: lines over a real socket decode back to the desktop
// tone, the viewer count switches the sound, refusals latch until the count goes through 0, and
// a closed bridge counts every frame as dropped.
#include "features/share/link_audio.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <fstream>
#include <mutex>
#include <regex>
#include <span>
#include <thread>

#include "mw/audio/decoder.hpp"
#include "mw/base/base64.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;
using link_audio_command::Shutdown;
using link_audio_command::Viewers;

TEST(LinkAudioMix, RoundsTowardZeroWithoutOverflow) {
  struct Case {
    std::int16_t left, right, mono;
  };
  const Case cases[] = {{3, -4, 0}, {32767, 32767, 32767}, {-32768, -32768, -32768}, {5, 0, 2}, {-5, 0, -2}};
  for (const auto& c : cases) EXPECT_EQ(mix_to_mono(c.left, c.right), c.mono) << c.left << " " << c.right;
  EXPECT_EQ(encode_link_audio_line(std::vector<std::uint8_t>{1, 2, 3, 4}), R"({"audio":"AQIDBA==","durationMicros":20000})");
}

class LinkAudioTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    win::testing::set_audio_clock(0ns);
    starts_ = win::testing::call_count("IAudioClient::Start");
    std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": "spk", "default": true,
      "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}, "source": {"tone": 440, "amplitude": 0.5}}]})";
    auto [tx, rx] = unbounded_channel<WriterMessage>();
    bridge_.writer = std::move(tx);
    writer_queue_ = std::move(rx);
    auto [ctx, crx] = unbounded_channel<LinkAudioCommand>();
    commands_ = std::move(ctx);
    thread_ = std::thread([this, r = std::move(crx)]() mutable {
      link_audio_thread(std::move(r), bridge_, output(), settings_);
    });
  }
  void TearDown() override {
    if (thread_.joinable()) finish();
    StandInTest::TearDown();
  }
  LoopOutput output() {
    return {[](std::string_view) {},
            [this](std::string_view l) {
              std::lock_guard lock(mutex_);
              err_.emplace_back(l);
            }};
  }
  void finish() {
    (void)commands_.send(Shutdown{});
    thread_.join();
  }
  // Plays `span` in 20 ms steps once the capture's client runs, giving the threads time to
  // take each step.
  void play(std::chrono::milliseconds span) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (win::testing::call_count("IAudioClient::Start") == starts_ && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(1ms);
    for (auto t = 0ms; t < span; t += 20ms) {
      win::testing::advance_audio_clock(20ms);
      std::this_thread::sleep_for(5ms);
    }
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return err_;
  }

  LinkAudioSettings settings_{.report_every = 1h};
  std::size_t starts_ = 0;
  LinkBridge bridge_;
  Receiver<WriterMessage> writer_queue_;
  Sender<LinkAudioCommand> commands_;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::string> err_;
};

TEST_F(LinkAudioTest, LinesOverASocketDecodeToTheDesktopTone) {
  int fds[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
  const timeval limit{10, 0};
  ASSERT_EQ(::setsockopt(fds[1], SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit), 0);
  std::thread writer([this, fd = fds[0]]() mutable { run_bridge_writer(std::move(writer_queue_), fd, bridge_, nullptr); });

  (void)commands_.send(Viewers{2});
  play(600ms);
  (void)commands_.send(Viewers{3});
  // Read lines until 20 frames (400 ms) came through.
  std::string received;
  std::vector<std::string> audio_lines;
  char buffer[4096];
  while (audio_lines.size() < 20) {
    const ssize_t n = ::recv(fds[1], buffer, sizeof buffer, 0);
    ASSERT_GT(n, 0);
    received.append(buffer, static_cast<std::size_t>(n));
    for (auto end = received.find('\n'); end != std::string::npos; end = received.find('\n')) {
      audio_lines.push_back(received.substr(0, end));
      received.erase(0, end + 1);
    }
  }
  (void)commands_.send(Viewers{0});
  finish();
  close_bridge(bridge_);
  bridge_.writer.close();
  ::shutdown(fds[1], SHUT_RDWR);
  writer.join();
  ::close(fds[1]);

  auto decoder = audio::make_opus_decoder(48000, 1);
  ASSERT_TRUE(decoder);
  std::vector<std::int16_t> samples;
  const std::regex shape(R"re(\{"audio":"([A-Za-z0-9+/=]+)","durationMicros":20000\})re");
  for (const auto& line : audio_lines) {
    std::smatch m;
    ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
    const auto packet = base64_decode(m[1].str());
    ASSERT_TRUE(packet);
    const auto pcm = decoder->decode(*packet);
    ASSERT_EQ(pcm.size(), 960u);
    samples.insert(samples.end(), pcm.begin(), pcm.end());
  }
  // Past the encoder's first frames: a 440 Hz tone near half scale.
  const std::span<const std::int16_t> steady(samples.begin() + 4800, samples.end());
  int crossings = 0;
  std::int32_t peak = 0;
  for (std::size_t i = 1; i < steady.size(); ++i) {
    if ((steady[i - 1] < 0) != (steady[i] < 0)) ++crossings;
    peak = std::max<std::int32_t>(peak, std::abs(steady[i]));
  }
  const double seconds = static_cast<double>(steady.size()) / 48000.0;
  EXPECT_NEAR(crossings / 2.0 / seconds, 440.0, 15.0);
  EXPECT_NEAR(peak, 16384, 2500);

  const auto printed = lines();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_EQ(printed[0], "[audio] sound on for 2 viewer(s) — Opus 64000 b/s mono");
  EXPECT_TRUE(std::regex_match(printed[1], std::regex(R"(\[audio\] sound off: no viewer left \(packets=\d+ bytes=\d+ dropped=0\))")))
      << printed[1];
  EXPECT_EQ(printed[2], "[audio] the sound thread ended");
}

TEST_F(LinkAudioTest, AClosedBridgeDropsEveryFrame) {
  bridge_.closed->store(true);
  (void)commands_.send(Viewers{0});
  (void)commands_.send(Viewers{1});
  play(200ms);
  std::this_thread::sleep_for(100ms);
  (void)commands_.send(Viewers{0});
  finish();
  const auto printed = lines();
  ASSERT_EQ(printed.size(), 3u);
  EXPECT_TRUE(std::regex_match(printed[1], std::regex(R"(\[audio\] sound off: no viewer left \(packets=0 bytes=0 dropped=[1-9]\d*\))")))
      << printed[1];
  EXPECT_EQ(writer_queue_.size(), 0u);
}

// The report's clock is the machine's, virtual here: it moves only when the test moves it.
class LinkAudioReportTest : public LinkAudioTest {
 protected:
  void SetUp() override {
    settings_.report_every = 5s;
    LinkAudioTest::SetUp();
    win::testing::use_virtual_clock(116'444'736'000'000'000ull);
  }
  void wait_for_lines(std::size_t n) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (lines().size() < n && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(lines().size(), n);
  }
};

TEST_F(LinkAudioReportTest, ReportsTheCountersEveryFiveSecondsWhileOn) {
  (void)commands_.send(Viewers{2});
  // Ten chunks; nobody reads the bridge, so 8 lines wait unread and the other 2 are dropped.
  play(200ms);
  (void)commands_.send(Viewers{3});
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (writer_queue_.size() < 8 && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(300ms);  // the last two chunks are taken and dropped
  std::uint64_t bytes = 0;
  while (auto message = writer_queue_.try_recv()) {
    const std::string& line = message->line;
    const auto packet = base64_decode(line.substr(10, line.find('"', 10) - 10));
    ASSERT_TRUE(packet) << line;
    bytes += packet->size();
  }
  const std::string counters = fmt::format("packets=8 bytes={} dropped=2", bytes);

  win::testing::advance_virtual_clock(49'990'000);  // 4.999 s: not yet
  std::this_thread::sleep_for(50ms);
  wait_for_lines(1);
  win::testing::advance_virtual_clock(10'000);
  wait_for_lines(2);
  EXPECT_EQ(lines()[1], "[audio] " + counters + " viewers=3");
  win::testing::advance_virtual_clock(50'000'000);
  wait_for_lines(3);
  EXPECT_EQ(lines()[2], "[audio] " + counters + " viewers=3");

  // Off, the reports stop.
  (void)commands_.send(Viewers{0});
  wait_for_lines(4);
  EXPECT_EQ(lines()[3], "[audio] sound off: no viewer left (" + counters + ")");
  win::testing::advance_virtual_clock(100'000'000);
  std::this_thread::sleep_for(50ms);
  finish();
  EXPECT_EQ(lines().size(), 5u);
  EXPECT_EQ(lines().back(), "[audio] the sound thread ended");
}

class LinkAudioRefusedTest : public LinkAudioTest {
 protected:
  void SetUp() override {
    settings_.application = 0;  // libopus refuses it
    LinkAudioTest::SetUp();
  }
};

TEST_F(LinkAudioRefusedTest, ARefusalHoldsUntilTheCountGoesThroughZero) {
  for (std::uint64_t n : {0, 0, 0, 1, 2, 3, 0, 4}) (void)commands_.send(Viewers{n});
  finish();
  EXPECT_EQ(lines(), (std::vector<std::string>{"[audio] the Opus encoder refused 48 kHz mono; this room has no sound",
                                               "[audio] the Opus encoder refused 48 kHz mono; this room has no sound",
                                               "[audio] the sound thread ended"}));
}

}  // namespace
}  // namespace mw::app
