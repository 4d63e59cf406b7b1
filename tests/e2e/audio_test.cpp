// Sound end to end, in a loopback-only network namespace: the phone's microphone played on a
// 44.1 kHz cable and fed to the virtual microphone's ring, the PC's desktop tone sent to the
// phone (muting this PC when asked), the start-up repair of a volume left muted, and the audio
// one-shot modes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;

// A 16-bit PCM WAV: its format and its samples.
struct Wav {
  std::uint32_t rate = 0;
  std::uint16_t channels = 0;
  std::vector<std::int16_t> samples;
};
std::optional<Wav> read_wav(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> b((std::istreambuf_iterator<char>(in)), {});
  if (b.size() < 44 || std::string(b.begin(), b.begin() + 4) != "RIFF") return std::nullopt;
  const auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | b[at + 1] << 8); };
  const auto u32 = [&](std::size_t at) { return std::uint32_t{u16(at)} | std::uint32_t{u16(at + 2)} << 16; };
  Wav w;
  std::size_t at = 12;
  while (at + 8 <= b.size()) {
    const std::string id(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at) + 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      if (u16(at + 22) != 16) return std::nullopt;
    } else if (id == "data") {
      const std::size_t end = std::min<std::size_t>(b.size(), at + 8 + size);
      for (std::size_t i = at + 8; i + 1 < end; i += 2) w.samples.push_back(static_cast<std::int16_t>(u16(i)));
      return w;
    }
    at += 8 + size + (size & 1);
  }
  return std::nullopt;
}

// The first channel's tone where it plays. The peak and the seconds of sound count the 10 ms
// blocks that reach a tenth of full scale. The pitch is the rate over the typical period: the
// spans between rising zero crossings (placed between samples by interpolation), keeping those
// within a fifth of the median, so that a gap the output ran dry, which shortens or stretches
// the period it falls in, does not read as a lower pitch.
struct Tone {
  double hz = 0;
  std::int32_t peak = 0;
  double seconds = 0;
};
Tone tone_of(const Wav& w) {
  std::vector<std::int16_t> first;
  for (std::size_t i = 0; i < w.samples.size(); i += w.channels) first.push_back(w.samples[i]);
  const std::size_t block = w.rate / 100;
  Tone t;
  std::vector<bool> loud(first.size() / block);
  for (std::size_t b = 0; b < loud.size(); ++b) {
    std::int32_t peak = 0;
    for (std::size_t i = b * block; i < (b + 1) * block; ++i) peak = std::max<std::int32_t>(peak, std::abs(first[i]));
    loud[b] = peak >= 3277;
    if (loud[b]) {
      t.peak = std::max(t.peak, peak);
      t.seconds += static_cast<double>(block) / w.rate;
    }
  }
  std::vector<double> periods;
  double last_rise = -1;
  for (std::size_t i = 1; i < loud.size() * block; ++i) {
    if (!loud[i / block]) {
      last_rise = -1;
      continue;
    }
    const double a = first[i - 1];
    const double b = first[i];
    if (a >= 0 || b < 0) continue;
    const double rise = static_cast<double>(i - 1) + a / (a - b);
    if (last_rise >= 0) periods.push_back(rise - last_rise);
    last_rise = rise;
  }
  if (periods.empty()) return t;
  std::vector<double> sorted = periods;
  std::nth_element(sorted.begin(), sorted.begin() + static_cast<std::ptrdiff_t>(sorted.size() / 2), sorted.end());
  const double median = sorted[sorted.size() / 2];
  double sum = 0;
  std::size_t kept = 0;
  for (const double p : periods) {
    if (std::abs(p - median) > median / 5) continue;
    sum += p;
    ++kept;
  }
  t.hz = w.rate / (sum / static_cast<double>(kept));
  return t;
}

class Audio : public AppProcessTest {
 protected:
  // The virtual microphone's ring is made with the stand-in icacls.
  std::unique_ptr<Child> start(std::vector<std::string> args) const {
    const char* path = std::getenv("PATH");
    return start_app(std::move(args),
                     {{"PATH", std::string(MW_BINARY_DIR "/tools/icacls-sim/bin:") + (path ? path : "")}});
  }
  void fixture(std::string_view json) {
    fs::create_directories(stand_in_root());
    std::ofstream(stand_in_root() / "audio.json") << json;
  }
  // "quit" on the console and a clean exit; the speaker's own lines may follow the shutdown's.
  static void quit(Child& app) {
    app.send_line("quit");
    EXPECT_EQ(app.wait_exit(), 0) << app.transcript();
  }
  fs::path marker() const { return folder("APPDATA") / "Myrtlewave" / "speaker-muted-marker"; }
  // The level a program last set on `endpoint`, as the stand-in keeps it.
  std::optional<double> volume_of(std::string_view endpoint) const {
    std::ifstream in(stand_in_root() / "audio-volume.json");
    if (!in) return std::nullopt;
    const auto levels = nlohmann::json::parse(in, nullptr, false);
    if (!levels.is_object() || !levels.contains(endpoint)) return std::nullopt;
    return levels[std::string(endpoint)].get<double>();
  }
};

constexpr std::string_view kCableAndMicrophone = R"js({
  "renderEndpoints": [
    {"id": "spk", "name": "Speakers", "default": true, "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}},
    {"id": "cable", "name": "CABLE Input (VB-Audio Virtual Cable)",
     "mixFormat": {"tag": 1, "channels": 2, "rate": 44100, "bits": 16}}],
  "captureDevices": [{"name": "Myrtlewave Microphone"}]})js";

TEST_F(Audio, ThePhonesMicrophonePlaysOnTheCableAndFillsTheVirtualMicrophone) {
  fixture(kCableAndMicrophone);
  const std::string ring_wav = folder("vmic.wav").string();
  auto phone = start_phone({"--port", "8765", "--script", "wait:1s,audio:3s,wait:1s"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start({"--no-tray", "--unmute", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "  phone mic → CABLE Input (VB-Audio Virtual Cable)")) << app->transcript();
  ASSERT_TRUE(app->wait_line(Stream::Out, "  \"Myrtlewave Microphone\" is available — selectable in any meeting app"))
      << app->transcript();
  EXPECT_TRUE(app->wait_line(Stream::Err, "audio: device is 44100 Hz; resampling the 48 kHz stream to match"))
      << app->transcript();
  Child::Env env = app_env();
  auto reader = std::make_unique<Child>(
      std::vector<std::string>{program_path("vmic-reader"), "--wav", ring_wav, "--seconds", "5"}, env);
  ASSERT_TRUE(phone->wait_line(Stream::Out, "audio done (150 packets)")) << phone->transcript();
  EXPECT_EQ(reader->wait_exit(), 0) << reader->transcript();
  quit(*app);

  const auto cable = read_wav(stand_in_root() / "audio-render" / "cable.wav");
  ASSERT_TRUE(cable);
  EXPECT_EQ(cable->rate, 44100u);
  const Tone played = tone_of(*cable);
  EXPECT_NEAR(played.hz, 440.0, 5.0);
  EXPECT_NEAR(played.peak, 0.3 * 32767, 1500);
  EXPECT_GT(played.seconds, 2.5);

  const auto ring = read_wav(ring_wav);
  ASSERT_TRUE(ring) << reader->transcript();
  EXPECT_EQ(ring->rate, 48000u);
  const Tone fed = tone_of(*ring);
  EXPECT_NEAR(fed.hz, 440.0, 5.0);
  EXPECT_NEAR(fed.peak, 0.3 * 32767, 1500);
  const auto positions = reader->find(Stream::Out, "dropped=0 ");
  EXPECT_TRUE(positions) << reader->transcript();
}

constexpr std::string_view kDesktopTone = R"js({"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
  "volume": 0.35, "mixFormat": {"tag": 65534, "channels": 6, "rate": 96000, "bits": 24, "subFormat": "pcm"},
  "source": {"tone": 440, "amplitude": 0.5}}]})js";

TEST_F(Audio, TheDesktopToneGoesToThePhoneAndMutesThisPcWhenAsked) {
  fixture(kDesktopTone);
  const std::string wav = folder("speaker.wav").string();
  // One phone identity for both runs, so the second run's pairing holds.
  const std::string state = folder("phone-state.json").string();
  auto phone = start_phone({"--port", "8765", "--state", state, "--script", "wait:500ms,features:speakerOn,wait:30s",
                            "--speaker-wav", wav});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(app->wait_line(Stream::Out, "  speaker: capture started (Keep PC audio playing)")) << app->transcript();
  ASSERT_TRUE(app->wait_line(Stream::Out, "  speaker packet: bytes=3840 ")) << app->transcript();
  // Let two seconds of sound arrive.
  std::this_thread::sleep_for(std::chrono::seconds(2));
  quit(*app);
  EXPECT_TRUE(app->find(Stream::Out, "  speaker: capture stopped")) << app->transcript();
  EXPECT_EQ(volume_of("spk"), std::nullopt);  // never touched

  const auto got = read_wav(wav);
  ASSERT_TRUE(got) << phone->transcript();
  EXPECT_EQ(got->rate, 48000u);
  EXPECT_EQ(got->channels, 2u);
  const Tone t = tone_of(*got);
  EXPECT_NEAR(t.hz, 440.0, 5.0);
  EXPECT_NEAR(t.peak, 16384, 800);
  EXPECT_GT(t.seconds, 1.5);

  // Now with "Mute this PC": the marker while it runs, the volume 0 once sound was heard, and
  // both put back at quit.
  fs::create_directories(marker().parent_path());
  std::ofstream(marker().parent_path() / "speaker-mutes-local") << "1";
  phone.reset();
  auto phone2 = start_phone({"--port", "8765", "--state", state, "--script", "wait:500ms,features:speakerOn,wait:30s"});
  ASSERT_TRUE(phone2->wait_line(Stream::Out, "state: listening on")) << phone2->transcript();
  auto app2 = start({"--no-tray", "--connect", "127.0.0.1:8765"});
  ASSERT_TRUE(app2->wait_line(Stream::Out, "  speaker: capture started (Mute this PC)")) << app2->transcript();
  EXPECT_TRUE(fs::exists(marker()));
  ASSERT_TRUE(app2->wait_line(Stream::Out, "  speaker packet: bytes=3840 ")) << app2->transcript();
  for (int i = 0; i < 200 && volume_of("spk") != 0.0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(volume_of("spk"), 0.0);
  quit(*app2);
  EXPECT_NEAR(volume_of("spk").value_or(-1), 0.35, 1e-6);
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(Audio, AVolumeLeftMutedIsRepairedAtStartUp) {
  fixture(R"js({"renderEndpoints": [{"id": "spk", "default": true, "volume": 0.0005,
    "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]})js");
  fs::create_directories(marker().parent_path());
  std::ofstream(marker()) << "1";
  auto app = start({"--version"});
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
  EXPECT_TRUE(app->find(Stream::Out, "  speaker: restored this PC's volume (a previous run left it muted)"))
      << app->transcript();
  EXPECT_EQ(volume_of("spk"), 1.0);
  EXPECT_FALSE(fs::exists(marker()));
}

// A second copy started while the first keeps this PC muted (its marker written, the volume at
// 0) says it is already running, in a line and an information box, and ends with status 0,
// leaving the mute, the marker and the first copy alone.
TEST_F(Audio, ASecondCopyIsToldItIsAlreadyRunningAndLeavesTheFirstCopysMute) {
  fixture(R"js({"renderEndpoints": [{"id": "spk", "default": true, "volume": 0.0,
    "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]})js");
  auto first = start({"--no-tray"});
  ASSERT_TRUE(first->wait_line(Stream::Out, "Type `help`")) << first->transcript();
  fs::create_directories(marker().parent_path());
  std::ofstream(marker()) << "1";

  auto second = start({"--no-tray"});
  EXPECT_EQ(second->wait_exit(), 0) << second->transcript();
  EXPECT_EQ(second->lines(Stream::Out), (std::vector<std::string>{"Myrtlewave is already running."}))
      << second->transcript();
  EXPECT_TRUE(fs::exists(marker()));
  EXPECT_EQ(volume_of("spk").value_or(0.0), 0.0);
  std::vector<nlohmann::json> boxes;
  std::ifstream log(stand_in_root() / "desktop-log.jsonl");
  for (std::string line; std::getline(log, line);) {
    auto call = nlohmann::json::parse(line);
    if (call["call"] == "message_box") boxes.push_back(std::move(call));
  }
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0]["caption"], "Myrtlewave");
  EXPECT_EQ(boxes[0]["text"],
            "Myrtlewave is already running — look for its icon in the notification area (tray) at the bottom-right.");
  EXPECT_EQ(boxes[0]["type"], 0x40);

  // The first copy runs on.
  first->send_line("help");
  EXPECT_TRUE(first->wait_line(Stream::Out, "While running")) << first->transcript();
  quit(*first);
}

// The self-test's tone plays on the default output, not only through the player's meter: the
// stand-in speakers record the 440 Hz tone, most of its 0.6 s.
TEST_F(Audio, TheSelftestTonePlaysOnTheDefaultOutput) {
  fixture(R"js({"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
    "mixFormat": {"tag": 1, "channels": 2, "rate": 48000, "bits": 16}}]})js");
  auto app = start({"--audio-selftest"});
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
  EXPECT_TRUE(app->find(Stream::Out, "AUDIO SELF-TEST PASSED")) << app->transcript();
  const auto played = read_wav(stand_in_root() / "audio-render" / "spk.wav");
  ASSERT_TRUE(played) << app->transcript();
  EXPECT_EQ(played->rate, 48000u);
  const Tone t = tone_of(*played);
  EXPECT_NEAR(t.hz, 440.0, 5.0);
  EXPECT_GT(t.seconds, 0.45);
}

TEST_F(Audio, OneShotModes) {
  struct Case {
    std::string_view fixture;
    std::vector<std::string> args;
    int status;
    std::string_view line;
  };
  const Case cases[] = {
      {kDesktopTone, {"--speaker-probe"}, 0, "mix format"},
      {R"js({"renderEndpoints": [{"id": "spk", "default": true, "mixFormat": {"tag": 3, "channels": 2, "rate": 48000,
         "bits": 32}, "source": {"silent": true}}]})js",
       {"--speaker-probe"}, 1, "all of them digital silence"},
      {R"js({"renderEndpoints": []})js", {"--speaker-probe"}, 1, "No default audio output device"},
      {kCableAndMicrophone, {"--vmic-probe"}, 0, "Myrtlewave Microphone capture endpoint is present"},
      {R"js({"renderEndpoints": []})js", {"--vmic-probe"}, 1, "Myrtlewave Microphone capture endpoint not found"},
      // No output device: the decoder and the player's meter are still checked.
      {R"js({"renderEndpoints": []})js", {"--audio-selftest"}, 0, "AUDIO SELF-TEST PASSED"},
  };
  for (const auto& c : cases) {
    fixture(c.fixture);
    auto app = start(c.args);
    EXPECT_EQ(app->wait_exit(), c.status) << c.args[0] << "\n" << app->transcript();
    EXPECT_NE(app->transcript().find(c.line), std::string::npos) << c.args[0] << "\n" << app->transcript();
  }
}

}  // namespace
}  // namespace mw::e2e
