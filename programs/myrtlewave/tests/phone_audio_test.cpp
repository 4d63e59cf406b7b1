// The phone's microphone in the main loop: the start-up lines and choices, the packet path
// into the player, the statistics (with what the player dropped) and the virtual microphone,
// and the mute-pc switch.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "loop_fixture.hpp"
#include "mw/audio/core_audio_output.hpp"
#include "mw/loopback/volume.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;

constexpr const char* kCableAndMicrophone = R"json({
  "renderEndpoints": [
    {"id": "spk", "name": "Speakers", "default": true, "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}},
    {"id": "cable", "name": "CABLE Input (VB-Audio Virtual Cable)",
     "mixFormat": {"tag": 1, "channels": 2, "rate": 44100, "bits": 16}}],
  "captureDevices": [{"name": "Myrtlewave Microphone"}]})json";

class PhoneAudioTest : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // The mute-pc preference goes to the test's folder, not the user's.
    env_.set("APPDATA", (root_ / "AppData").string());
    // The microphone ring is made with icacls: the stand-in's, unless a test takes it away.
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(MW_BINARY_DIR "/tools/icacls-sim/bin:") + (path ? path : ""));
  }
  void start(const char* fixture, bool pc_audio) {
    std::ofstream(root_ / "audio.json") << fixture;
    loop.phone_audio.start(loop.app, *host_, pc_audio);
  }
  std::unique_ptr<audio::OutputHost> host_ = audio::make_core_audio_output_host();
};

TEST_F(PhoneAudioTest, PlaysOnTheCableAndFeedsTheVirtualMicrophone) {
  start(kCableAndMicrophone, false);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  phone mic → CABLE Input (VB-Audio Virtual Cable)",
                     "  (muted to avoid feedback — turn on \"Play phone mic here\" in the tray to hear it)",
                     "  \"Myrtlewave Microphone\" is available — selectable in any meeting app"}));
  EXPECT_EQ(err, (std::vector<std::string>{"audio: device is 44100 Hz; resampling the 48 kHz stream to match"}));
  ASSERT_TRUE(loop.phone_audio.player);
  EXPECT_TRUE(loop.phone_audio.player->muted->load());
  EXPECT_TRUE(loop.phone_audio.player->tap);
  EXPECT_EQ(loop.phone_audio.player->output_rate, 44100u);

  // A packet of -16384: level one half, in the statistics and in the microphone ring.
  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 960; ++i) {
    pcm.push_back(0x00);
    pcm.push_back(0xC0);
  }
  dispatch_network_event(loop, net::event::Audio{protocol::AudioPacket{.opus_data = pcm, .codec = "pcm"}});
  EXPECT_EQ(loop.stats.mic_level, 0.5f);
  EXPECT_EQ(loop.phone_audio.level(), 0.5f);
  const auto ring = root_ / "ProgramData" / "Myrtlewave" / "vmic-ring.bin";
  std::uint64_t written = 0;
  for (auto deadline = std::chrono::steady_clock::now() + 5s; written < 960 && std::chrono::steady_clock::now() < deadline;) {
    std::this_thread::sleep_for(2ms);
    std::ifstream in(ring, std::ios::binary);
    in.seekg(24);
    in.read(reinterpret_cast<char*>(&written), 8);
  }
  EXPECT_EQ(written, 960u * 2);  // a byte position

  loop.phone_audio.set_playback(true);
  EXPECT_FALSE(loop.phone_audio.player->muted->load());
  loop.phone_audio.shut_down();
  EXPECT_FALSE(loop.phone_audio.player);
  EXPECT_FALSE(loop.phone_audio.mic_feed);
}

TEST_F(PhoneAudioTest, WithoutACableOrOutputItMetersOnly) {
  env_.set("PATH", (root_ / "no-bin").string());  // and the ring cannot be made
  start(R"({"renderEndpoints": [], "captureDevices": [{"name": "Myrtlewave Microphone"}]})", true);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  No virtual audio cable found — the phone's mic only plays to the default device. Install a "
                     "free virtual cable so Zoom/meeting apps can select the phone as a microphone.",
                     "  the mw-vmic driver is present but the audio ring could not be created"}));
  EXPECT_FALSE(loop.phone_audio.mic_feed);
  EXPECT_EQ(err, (std::vector<std::string>{"audio output unavailable (no default output device); metering only"}));
  EXPECT_FALSE(loop.phone_audio.player->tap);
  EXPECT_FALSE(loop.phone_audio.player->muted->load());
}

// What the player dropped to bound its delay shows beside the packets received and in the
// totals: here the device's clock stands still, so everything pushed stands in the queue.
TEST_F(PhoneAudioTest, TheAudioDroppedToBoundTheDelayShowsInTheFigures) {
  win::testing::set_audio_clock(0ns);
  start(R"({"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
             "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]})",
        true);
  out.clear();
  for (int i = 0; i < 100; ++i) {
    dispatch_network_event(
        loop, net::event::Audio{protocol::AudioPacket{.opus_data = std::vector<std::uint8_t>(1920, 0x10), .codec = "pcm"}});
  }
  const audio::AudioPlayer& player = *loop.phone_audio.player;
  ASSERT_GT(player.backlog.dropped_packets, 0u);
  const std::string dropped = fmt::format("{} audio packets dropped to keep the delay down ({} ms)",
                                          player.backlog.dropped_packets, audio::dropped_milliseconds(player));
  EXPECT_EQ(out, (std::vector<std::string>{"  audio packets received: 100",
                                           fmt::format("  audio packets dropped to keep the delay down: {} ({} ms)",
                                                       player.backlog.dropped_packets,
                                                       audio::dropped_milliseconds(player))}));
  handle_console_line(loop, "stats");
  ASSERT_FALSE(out.empty());
  EXPECT_TRUE(out.back().ends_with("100 audio packets, 0 touch events, 0 key events; " + dropped)) << out.back();
}

TEST_F(PhoneAudioTest, MutePcSwitchesThePreference) {
  handle_console_line(loop, "mute-pc");
  EXPECT_TRUE(loopback::read_speaker_mutes_local());
  handle_console_line(loop, "speaker-mute off");
  EXPECT_FALSE(loopback::read_speaker_mutes_local());
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  → mute this PC while the phone plays on",
                     "  If the app exits unexpectedly the next launch restores the volume; it is never left changed "
                     "permanently.",
                     "  → mute this PC while the phone plays off"}));
}

}  // namespace
}  // namespace mw::app
