// The output host over the stand-in's render endpoints: names, formats, the rate choice, what
// an endpoint played, and each Core Audio failure's text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include "mw/audio/core_audio_output.hpp"
#include "mw/audio/player.hpp"
#include "mw/win/core_audio.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::audio {
namespace {

using namespace std::chrono_literals;

constexpr const char* kFixture = R"json({"renderEndpoints": [
  {"id": "{0.0.0.00000000}.{speakers}", "name": "Speakers (HD Audio)", "default": true,
   "mixFormat": {"tag": 65534, "channels": 2, "rate": 44100, "bits": 32, "subFormat": "float"},
   "supportedFormats": [{"tag": 3, "channels": 2, "rate": 48000, "bits": 32}]},
  {"id": "{0.0.0.00000000}.{cable}", "name": "CABLE Input (VB-Audio Virtual Cable)",
   "mixFormat": {"tag": 1, "channels": 2, "rate": 44100, "bits": 16}}]})json";

struct Wav {
  std::uint16_t tag = 0, channels = 0, bits = 0;
  std::uint32_t rate = 0;
  std::vector<std::uint8_t> data;
};

Wav read_wav(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Wav w;
  if (bytes.size() < 12) return w;
  auto u16 = [&](std::size_t at) { return static_cast<std::uint16_t>(static_cast<std::uint8_t>(bytes[at]) | static_cast<std::uint8_t>(bytes[at + 1]) << 8); };
  auto u32 = [&](std::size_t at) { return static_cast<std::uint32_t>(u16(at) | u16(at + 2) << 16); };
  for (std::size_t at = 12; at + 8 <= bytes.size();) {
    const std::string id = bytes.substr(at, 4);
    const std::uint32_t size = u32(at + 4);
    if (id == "fmt ") {
      w.tag = u16(at + 8);
      w.channels = u16(at + 10);
      w.rate = u32(at + 12);
      w.bits = u16(at + 22);
    } else if (id == "data") {
      w.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at + 8),
                    bytes.begin() + static_cast<std::ptrdiff_t>(std::min<std::size_t>(at + 8 + size, bytes.size())));
    }
    at += 8 + size;
  }
  return w;
}

std::vector<nlohmann::json> read_log(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<nlohmann::json> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(nlohmann::json::parse(line));
  return lines;
}

class CoreAudioOutputTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    std::ofstream(root_ / "audio.json") << kFixture;
    win::testing::set_audio_clock(0ns);
  }
  std::filesystem::path played(const std::string& stem, const char* ext) {
    return root_ / "audio-render" / (stem + ext);
  }
  template <class F>
  void wait_for(F done) {
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    while (!done() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(done());
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  // Stream errors arrive on the stream's thread.
  std::mutex mutex_;
  std::vector<std::string> lines_;
  AudioLineSink sink_ = [this](std::string_view l) {
    std::lock_guard lock(mutex_);
    lines_.emplace_back(l);
  };
  std::unique_ptr<OutputHost> host_ = make_core_audio_output_host();
};

TEST_F(CoreAudioOutputTest, ListsEndpointsAndChoosesTheRate) {
  const std::vector<std::string> names = list_output_devices(*host_);
  EXPECT_EQ(names, (std::vector<std::string>{"Speakers (HD Audio)", "CABLE Input (VB-Audio Virtual Cable)"}));
  EXPECT_EQ(find_virtual_cable_output(names), names[1]);
  EXPECT_EQ(host_->default_output_device(), "{0.0.0.00000000}.{speakers}");
  EXPECT_EQ(host_->default_output_config("{0.0.0.00000000}.{cable}"), (StreamConfig{2, 44100, SampleFormat::I16}));

  // The speakers accept 48 kHz in shared mode: no resampling; the 44.1 kHz-only cable needs it.
  AudioPlayer speakers = start_audio_player(*host_, std::nullopt, sink_);
  EXPECT_EQ(speakers.output_rate, 48000u);
  EXPECT_FALSE(speakers.resampler);
  AudioPlayer cable = start_audio_player(*host_, names[1], sink_);
  EXPECT_EQ(cable.output_rate, 44100u);
  EXPECT_TRUE(cable.resampler);
  EXPECT_EQ(lines_, (std::vector<std::string>{"audio: using 48 kHz output (device default 44100 Hz)",
                                              "audio: device is 44100 Hz; resampling the 48 kHz stream to match"}));
}

TEST_F(CoreAudioOutputTest, TheEndpointRecordsWhatItPlayedAtTheDeviceClock) {
  AudioPlayer player = start_audio_player(*host_, "CABLE Input (VB-Audio Virtual Cable)", sink_);
  ASSERT_TRUE(player.stream);
  // The stream fills 20 ms of its buffer at once (silence: nothing is queued yet).
  const auto wav = played("_0_0_0_00000000___cable_", ".wav");
  wait_for([&] { return read_wav(wav).data.size() >= 882u * 4; });

  std::vector<std::uint8_t> pcm;
  for (int i = 0; i < 960; ++i) {  // 20 ms of 8192 at 48 kHz
    pcm.push_back(0x00);
    pcm.push_back(0x20);
  }
  push_audio_packet(player, protocol::AudioPacket{.opus_data = pcm, .codec = "pcm"});
  win::testing::advance_audio_clock(20ms);
  wait_for([&] { return read_wav(wav).data.size() >= (882u + 882u) * 4; });

  const Wav w = read_wav(wav);
  EXPECT_EQ(w.tag, 0xFFFE);
  EXPECT_EQ(w.channels, 2);
  EXPECT_EQ(w.rate, 44100u);
  EXPECT_EQ(w.bits, 16);
  // After the first buffer's silence, the tone at 16-bit on both channels (past the
  // resampler's first, interpolated sample).
  std::int16_t left = 0, right = 0;
  std::memcpy(&left, w.data.data() + (882 + 4) * 4, 2);
  std::memcpy(&right, w.data.data() + (882 + 4) * 4 + 2, 2);
  EXPECT_EQ(left, 8192);
  EXPECT_EQ(right, 8192);

  const auto log = read_log(played("_0_0_0_00000000___cable_", ".jsonl"));
  ASSERT_GE(log.size(), 2u);
  EXPECT_EQ(log[0]["frames"], 882);
  EXPECT_EQ(log[0]["position"], 0);
  EXPECT_EQ(log[0]["playNs"], 0);
  EXPECT_EQ(log[1]["position"], 882);
  EXPECT_EQ(log[1]["deviceNs"], 20'000'000);
  // The first 20 ms had played out: the second buffer plays at once, 20 ms after the first.
  EXPECT_EQ(log[1]["playNs"], 20'000'000);
}

TEST_F(CoreAudioOutputTest, CoreAudioFailuresCarryTheirCallAndCode) {
  struct Case {
    const char* call;
    std::string text;
  };
  const Case cases[] = {
      {"IMMDeviceEnumerator::EnumAudioEndpoints", "IMMDeviceEnumerator::EnumAudioEndpoints failed (0x80070490)"},
      {"IMMDevice::Activate", "IMMDevice::Activate failed (0x80070490)"},
      {"IAudioClient::GetMixFormat", "IAudioClient::GetMixFormat failed (0x80070490)"},
      {"IAudioClient::Initialize", "IAudioClient::Initialize failed (0x80070490)"},
      {"IAudioClient::GetService", "IAudioClient::GetService failed (0x80070490)"},
      {"IAudioClient::Start", "IAudioClient::Start failed (0x80070490)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.call);
    win::testing::SimulatedMachine machine;
    win::testing::set_audio_clock(0ns);
    win::testing::fail_call(c.call, 0x80070490);
    auto opened = open_output_stream(*host_, "CABLE Input (VB-Audio Virtual Cable)", new_sample_queue(),
                                     std::make_shared<std::atomic<bool>>(false), sink_);
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error(), c.text);
  }
  // While playing: one error line.
  lines_.clear();
  win::testing::SimulatedMachine machine;
  win::testing::set_audio_clock(0ns);
  win::testing::fail_call_after("IAudioRenderClient::GetBuffer", 1, 0x88890004);
  auto opened = open_output_stream(*host_, "CABLE Input (VB-Audio Virtual Cable)", new_sample_queue(),
                                   std::make_shared<std::atomic<bool>>(false), sink_);
  ASSERT_TRUE(opened);
  // The first fill happens before the clock moves, so the second is a call of its own. The
  // clock moves on while waiting: the stream's thread may read it only after a step, and then
  // waits for the next one.
  wait_for([] { return win::testing::call_count("IAudioRenderClient::GetBuffer") >= 1; });
  const std::string expected = "audio stream error: IAudioRenderClient::GetBuffer failed (0x88890004)";
  wait_for([&] {
    win::testing::advance_audio_clock(20ms);
    return std::ranges::count(lines(), expected) == 1;
  });
  EXPECT_EQ(std::ranges::count(lines(), expected), 1) << ::testing::PrintToString(lines());
}

// The render client itself: formats it refuses, the buffer's room, and a writer that falls
// behind heard as silence.
TEST_F(CoreAudioOutputTest, RenderClientBufferUnderrunAndFormats) {
  (void)win::CoInitializeEx(nullptr, win::coinit_multithreaded);
  win::ComPtr<win::IMMDeviceEnumerator> e;
  ASSERT_EQ(win::CoCreateInstance(win::clsid_mmdeviceenumerator, nullptr, win::clsctx_all, win::IMMDeviceEnumerator::iid,
                                  e.put_void()),
            win::s_ok);
  win::ComPtr<win::IMMDevice> device;
  ASSERT_EQ(e->GetDefaultAudioEndpoint(win::eRender, win::eConsole, device.put()), win::s_ok);
  win::ComPtr<win::IAudioClient> client;
  ASSERT_EQ(device->Activate(win::IAudioClient::iid, win::clsctx_all, nullptr, client.put_void()), win::s_ok);

  win::WAVEFORMATEX mono{};
  mono.wFormatTag = win::wave_format_pcm;
  mono.nChannels = 1;
  mono.nSamplesPerSec = 48000;
  mono.wBitsPerSample = 16;
  mono.nBlockAlign = 2;
  win::WAVEFORMATEX* closest = nullptr;
  EXPECT_EQ(client->IsFormatSupported(win::AUDCLNT_SHAREMODE_SHARED, &mono, &closest), win::s_false);
  ASSERT_NE(closest, nullptr);
  EXPECT_EQ(closest->nSamplesPerSec, 44100u);
  win::CoTaskMemFree(closest);
  EXPECT_EQ(client->Initialize(win::AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, &mono, nullptr), win::audclnt_e_unsupported_format);

  win::WAVEFORMATEX f48{};  // the supported float format, spelled plainly
  f48.wFormatTag = win::wave_format_ieee_float;
  f48.nChannels = 2;
  f48.nSamplesPerSec = 48000;
  f48.wBitsPerSample = 32;
  f48.nBlockAlign = 8;
  ASSERT_EQ(client->Initialize(win::AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, &f48, nullptr), win::s_ok);
  win::UINT32 capacity = 0;
  ASSERT_EQ(client->GetBufferSize(&capacity), win::s_ok);
  EXPECT_EQ(capacity, 960u);  // the 20 ms floor
  win::ComPtr<win::IAudioCaptureClient> capture;
  EXPECT_EQ(client->GetService(win::IAudioCaptureClient::iid, capture.put_void()), win::audclnt_e_wrong_endpoint_type);
  win::ComPtr<win::IAudioRenderClient> render;
  ASSERT_EQ(client->GetService(win::IAudioRenderClient::iid, render.put_void()), win::s_ok);

  win::BYTE* data = nullptr;
  EXPECT_EQ(render->GetBuffer(961, &data), win::audclnt_e_buffer_too_large);
  ASSERT_EQ(render->GetBuffer(480, &data), win::s_ok);
  for (int i = 0; i < 960; ++i) reinterpret_cast<float*>(data)[i] = 0.25f;
  ASSERT_EQ(render->ReleaseBuffer(480, 0), win::s_ok);
  ASSERT_EQ(client->Start(), win::s_ok);
  win::UINT32 padding = 0;
  win::testing::advance_audio_clock(5ms);
  ASSERT_EQ(client->GetCurrentPadding(&padding), win::s_ok);
  EXPECT_EQ(padding, 240u);
  win::testing::advance_audio_clock(25ms);  // 20 ms beyond what was written
  ASSERT_EQ(render->GetBuffer(480, &data), win::s_ok);
  ASSERT_EQ(render->ReleaseBuffer(480, win::audclnt_bufferflags_silent), win::s_ok);

  const Wav w = read_wav(played("_0_0_0_00000000___speakers_", ".wav"));
  EXPECT_EQ(w.rate, 48000u);
  ASSERT_EQ(w.data.size(), (480u + 960u + 480u) * 8);
  float first = 0, gap = 1;
  std::memcpy(&first, w.data.data(), 4);
  std::memcpy(&gap, w.data.data() + 480 * 8, 4);
  EXPECT_EQ(first, 0.25f);
  EXPECT_EQ(gap, 0.0f);
  const auto log = read_log(played("_0_0_0_00000000___speakers_", ".jsonl"));
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[1]["underrun"], 960);
  EXPECT_EQ(log[2]["position"], 1440);
  EXPECT_EQ(log[2]["silent"], true);
  render.reset();
  capture.reset();
  client.reset();
  device.reset();
  e.reset();
  win::CoUninitialize();
}

// The default endpoint's shared render client in its mix format, started with `frames` written.
struct RenderRig {
  win::ComPtr<win::IAudioClient> client;
  win::ComPtr<win::IAudioRenderClient> render;

  void start(win::UINT32 frames, win::DWORD flags) {
    win::ComPtr<win::IMMDeviceEnumerator> e;
    ASSERT_EQ(win::CoCreateInstance(win::clsid_mmdeviceenumerator, nullptr, win::clsctx_all,
                                    win::IMMDeviceEnumerator::iid, e.put_void()),
              win::s_ok);
    win::ComPtr<win::IMMDevice> device;
    ASSERT_EQ(e->GetDefaultAudioEndpoint(win::eRender, win::eConsole, device.put()), win::s_ok);
    ASSERT_EQ(device->Activate(win::IAudioClient::iid, win::clsctx_all, nullptr, client.put_void()), win::s_ok);
    win::WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), win::s_ok);
    ASSERT_EQ(client->Initialize(win::AUDCLNT_SHAREMODE_SHARED, 0, 0, 0, mix, nullptr), win::s_ok);
    win::CoTaskMemFree(mix);
    ASSERT_EQ(client->GetService(win::IAudioRenderClient::iid, render.put_void()), win::s_ok);
    win::BYTE* data = nullptr;
    ASSERT_EQ(render->GetBuffer(frames, &data), win::s_ok);
    ASSERT_EQ(render->ReleaseBuffer(frames, flags), win::s_ok);
    ASSERT_EQ(client->Start(), win::s_ok);
  }
};

// A device whose clock runs off the machine's plays more or fewer frames in the same time: 10 ms
// of a 48 kHz device is 480 frames, 482 at +5000 ppm (482.4 rounds down), 477 at -5000 ppm.
TEST_F(CoreAudioOutputTest, TheDeviceClockCanRunFastOrSlow) {
  for (const auto& [ppm, played_frames] : {std::pair{0, 480u}, std::pair{5000, 482u}, std::pair{-5000, 477u}}) {
    SCOPED_TRACE(ppm);
    auto fixture = nlohmann::json::parse(R"({"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
      "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}}]})");
    fixture["renderEndpoints"][0]["clockPpm"] = ppm;
    std::ofstream(root_ / "audio.json") << fixture.dump();
    win::testing::set_audio_clock(0ns);

    (void)win::CoInitializeEx(nullptr, win::coinit_multithreaded);
    {
      RenderRig rig;
      ASSERT_NO_FATAL_FAILURE(rig.start(960, win::audclnt_bufferflags_silent));
      win::testing::advance_audio_clock(10ms);
      win::UINT32 padding = 0;
      ASSERT_EQ(rig.client->GetCurrentPadding(&padding), win::s_ok);
      EXPECT_EQ(960u - padding, played_frames);
    }
    win::CoUninitialize();
  }
}

// The endpoint's stall holds the feeding thread's padding query once, for the stall's length of
// device time; the device plays on meanwhile, so what it found unwritten is an underrun.
TEST_F(CoreAudioOutputTest, AStallHoldsTheFeederOnceWhileTheDevicePlaysOn) {
  std::ofstream(root_ / "audio.json") << R"({"renderEndpoints": [{"id": "spk", "name": "Speakers", "default": true,
    "mixFormat": {"tag": 3, "channels": 2, "rate": 48000, "bits": 32}, "stall": {"atMs": 10, "forMs": 500}}]})";
  (void)win::CoInitializeEx(nullptr, win::coinit_multithreaded);
  {
    RenderRig rig;
    ASSERT_NO_FATAL_FAILURE(rig.start(960, 0));
    win::IAudioClient* client = rig.client.get();

    win::UINT32 padding = 0;
    win::testing::advance_audio_clock(5ms);  // before the stall: answered at once
    ASSERT_EQ(client->GetCurrentPadding(&padding), win::s_ok);
    EXPECT_EQ(padding, 720u);
    win::testing::advance_audio_clock(5ms);
    std::atomic<bool> answered = false;
    std::thread feeder([&] {
      win::UINT32 held = 0;
      EXPECT_EQ(client->GetCurrentPadding(&held), win::s_ok);
      EXPECT_EQ(held, 0u);  // the device played everything meanwhile
      answered = true;
    });
    // The device clock stands still, so the feeder stays held however long this waits.
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(answered);
    win::testing::advance_audio_clock(500ms);
    feeder.join();
    EXPECT_TRUE(answered);
    ASSERT_EQ(client->GetCurrentPadding(&padding), win::s_ok);  // once only
    const auto log = read_log(played("spk", ".jsonl"));
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1]["underrun"], 24'000 - 960 + 480);
  }
  win::CoUninitialize();
}

}  // namespace
}  // namespace mw::audio
