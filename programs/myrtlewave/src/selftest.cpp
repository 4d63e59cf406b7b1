#include "mw/app/selftest.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <thread>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/audio/core_audio_output.hpp"
#include "mw/audio/decoder.hpp"
#include "mw/audio/player.hpp"
#include "mw/audio/sample_queue.hpp"
#include "mw/vcam/virtual_camera.hpp"
#include "selftest_tone.hpp"

namespace mw::app {
namespace {

// How often the self-test looks whether the tone has gone to the device.
constexpr auto kPlayOutPoll = std::chrono::milliseconds(10);

}  // namespace

std::string_view selftest_unavailable_text() {
  return pick_text(
      "This build has no self-test — a release build does not ship the fake iPhone. A dev build has it; to run it "
      "here, rebuild with --features selftest.",
      "这个版本没有内置自检（发布版不带假 iPhone）。开发版直接可用；要在这里运行，请用 --features selftest 重新编译。");
}

std::vector<std::uint8_t> test_pattern_frame(std::uint32_t width, std::uint32_t height, std::uint32_t frame) {
  std::vector<std::uint8_t> pixels(std::size_t{width} * height * 4);
  if (pixels.empty()) return pixels;
  const std::uint32_t w = std::max<std::uint32_t>(width, 1);
  const std::uint32_t offset = (frame * 8u) % w;
  const std::uint32_t bar = std::max<std::uint32_t>(width / 8, 1);
  std::vector<std::uint8_t> row(std::size_t{width} * 4);
  for (std::uint32_t x = 0; x < width; ++x) {
    std::uint8_t* p = row.data() + std::size_t{x} * 4;
    const std::uint32_t from_bar = (x + w - offset) % w;
    if (from_bar < bar) {
      p[0] = 40, p[1] = 80, p[2] = 250;
    } else {
      const std::uint32_t v = static_cast<std::uint32_t>(std::uint64_t{x} * 255 / w);
      p[0] = static_cast<std::uint8_t>(200 - v / 2), p[1] = static_cast<std::uint8_t>(v / 2 + 60),
      p[2] = static_cast<std::uint8_t>(v);
    }
    p[3] = 255;
  }
  for (std::uint32_t y = 0; y < height; ++y) std::copy(row.begin(), row.end(), pixels.begin() + std::size_t{y} * row.size());
  return pixels;
}

std::span<const std::span<const std::uint8_t>> selftest_tone_packets() { return kSelftestTone; }

AudioSelftestServices system_audio_selftest_services() {
  AudioSelftestServices s;
  s.output_host = []() -> audio::OutputHost& {
    static const std::unique_ptr<audio::OutputHost> host = audio::make_core_audio_output_host();
    return *host;
  };
  return s;
}

int run_audio_selftest(const LoopOutput& output, AudioSelftestServices services) {
  output.out("Audio self-test: decoding the embedded 440 Hz Opus tone …");
  {
    auto decoder = audio::make_opus_decoder(48000, 1);
    if (!decoder) {
      output.err(fmt::format("  FAILED to create Opus decoder: {}", decoder.error()));
      return 1;
    }
    std::uint64_t count = 0, sum = 0;
    std::uint16_t peak = 0;
    for (const auto packet : services.packets) {
      for (const std::int16_t s : audio::decode_opus_packet(*decoder, packet)) {
        const auto magnitude = static_cast<std::uint16_t>(std::abs(static_cast<int>(s)));
        sum += magnitude;
        peak = std::max(peak, magnitude);
        ++count;
      }
    }
    if (count == 0) {
      output.err("  FAILED: decoded 0 samples");
      return 1;
    }
    output.out("");
    output.out(fmt::format("  decoded {} samples (peak {}, mean |x| {:.0f})", count, peak,
                           static_cast<double>(sum) / static_cast<double>(count)));
    if (peak < 1000) {
      output.err("  FAILED: the tone decoded as silence");
      return 1;
    }
  }
  float level = 0;
  std::size_t buffered = 0;
  std::uint32_t queued = 0;
  {
    audio::AudioPlayer player = audio::start_audio_player(services.output_host(), std::nullopt, output.err);
    player.muted->store(false);
    for (const auto packet : services.packets) {
      protocol::AudioPacket p;
      p.opus_data.assign(packet.begin(), packet.end());
      p.sample_rate = 48000;
      p.channels = 1;
      p.timestamp_micros = 0;
      p.codec = "opus";
      audio::push_audio_packet(player, p);
      ++queued;
    }
    level = audio::playback_level(player);
    buffered = audio::sample_queue_len(*player.queue);
    // Dropping the player stops its output at once: it is kept until the tone has gone to the
    // device and through the device's buffer, so the tone is heard whole. A device that stops
    // taking samples holds the test up for no longer than `play_out_limit`.
    if (player.stream) {
      const auto give_up = std::chrono::steady_clock::now() + services.play_out_limit;
      while (audio::sample_queue_len(*player.queue) > 0 && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(kPlayOutPoll);
      std::this_thread::sleep_for(services.device_buffer);
    }
  }
  output.out(fmt::format("  queued {} packets, {} samples buffered, level {:.3f}", queued, buffered, level));
  if (level > 0.01f) {
    output.out("");
    output.out("AUDIO SELF-TEST PASSED — Opus decodes and the player is fed.");
    output.out("(If you heard nothing on the speakers, the device is muted or absent —");
    output.out(" the decode path is still verified.)");
    return 0;
  }
  output.err("");
  output.err(fmt::format("AUDIO SELF-TEST FAILED (level {:.3f})", level));
  return 1;
}

CameraSelftestServices system_camera_selftest_services() {
  CameraSelftestServices s;
  s.create_ring = [](std::uint32_t w, std::uint32_t h, std::uint32_t fps) { return vcam::create_frame_ring(w, h, fps); };
  s.platform = vcam::system_camera_platform();
  return s;
}

int run_camera_selftest(const LoopOutput& output, CameraSelftestServices services) {
  constexpr std::uint32_t kWidth = 1280, kHeight = 720;
  output.out(fmt::format("Virtual-camera self-test: publishing a test pattern for {}s …",
                         std::chrono::duration_cast<std::chrono::seconds>(services.run_for).count()));
  output.out("  open the Windows Camera app (or OBS) and pick \"Myrtlewave\"");
  output.out("  (the COM source is registered under HKLM\\Software\\Classes\\CLSID)");
  auto ring = services.create_ring(kWidth, kHeight, 30);
  if (!ring) {
    output.err(fmt::format("  FAILED to create the frame ring: {}", ring.error()));
    return 1;
  }
  if (auto registered = services.platform.register_camera_source(); !registered) {
    output.err(fmt::format("  FAILED to register the COM source DLL: {}", vcam::camera_error_advice(registered.error())));
    return 1;
  }
  auto created = services.platform.create_virtual_camera("Myrtlewave");
  if (!created) {
    output.err("");
    output.err(fmt::format("VCAM SELF-TEST FAILED — {}", created.error()));
    return 1;
  }
  const std::shared_ptr<vcam::VirtualCamera> camera = std::move(created->camera);
  if (created->outcome != vcam::StartOutcome::Running) {
    output.err("");
    output.err("VCAM SELF-TEST FAILED — Start() did not succeed");
    output.err("  (the CLSID is registered; check that the source DLL activates)");
    if (camera) camera->shutdown();
    return 1;
  }
  const auto start = std::chrono::steady_clock::now();
  std::uint64_t frames = 0, last_printed = 0;
  for (;;) {
    const auto elapsed = std::max(std::chrono::steady_clock::now() - start, std::chrono::steady_clock::duration{});
    if (elapsed >= services.run_for) break;
    const auto picture = test_pattern_frame(kWidth, kHeight, static_cast<std::uint32_t>(frames));
    (void)vcam::write_ring_frame(*ring, picture);
    ++frames;
    if (frames % 30 == 0 && frames != last_printed) {
      output.out(fmt::format("  published {} frames ({}s)", frames,
                             std::chrono::duration_cast<std::chrono::seconds>(elapsed).count()));
      last_printed = frames;
    }
    std::this_thread::sleep_for(services.frame_wait);
  }
  output.out("");
  output.out(fmt::format("VCAM SELF-TEST PASSED — {} frames written to the ring.", frames));
  output.out("If the Camera app showed a moving bar, the virtual camera works.");
  if (camera) {
    camera->stop();
    camera->shutdown();
  }
  return 0;
}

}  // namespace mw::app
