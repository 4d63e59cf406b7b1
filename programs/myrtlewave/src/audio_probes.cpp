#include "mw/app/audio_probes.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <thread>

#include "mw/app/language.hpp"
#include "mw/base/numeric.hpp"
#include "mw/loopback/capture.hpp"
#include "mw/vmic/feed.hpp"

namespace mw::app {

namespace {

std::string row(std::string_view label, std::string_view value) { return fmt::format("  {:<15}: {}", label, value); }

struct Tally {
  std::uint64_t packets = 0;
  std::uint64_t bytes = 0;
  std::int32_t peak = 0;
  double rms = 0;
};

// Takes every chunk that is ready until `until`, sleeping 10 ms whenever none is.
void drain_until(loopback::LoopbackCapture& capture, Tally& t, std::chrono::steady_clock::time_point until) {
  while (std::chrono::steady_clock::now() < until) {
    auto chunk = capture.pop_chunk();
    if (!chunk) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    ++t.packets;
    t.bytes += chunk->pcm.size();
    t.peak = std::max(t.peak, chunk->peak);
    if (!std::isnan(chunk->rms)) t.rms = std::max(t.rms, chunk->rms);
  }
}

}  // namespace

void restore_speaker_at_startup(loopback::MasterVolume& volume, const LoopOutput& output) {
  loopback::restore_muted_volume_at_startup(volume, output.out, output.err);
}

int vmic_probe(const LoopOutput& output) {
  if (vmic::find_virtual_mic_endpoint()) {
    output.out("Myrtlewave Microphone capture endpoint is present");
    return 0;
  }
  output.out(
      "Myrtlewave Microphone capture endpoint not found — the phone's mic is still usable through a virtual audio "
      "cable (VB-CABLE); see windows/drivers/mw-vmic/README.md.");
  return 1;
}

int speaker_probe(loopback::MasterVolume& volume, const LoopOutput& output, SpeakerProbeTiming timing) {
  output.out(pick_text("Speaker probe: listening to this PC's default output device for 2.5s...",
                       "扬声器探测：正在监听本机默认输出设备 2.5 秒…"));
  output.out(pick_text("(play something while it runs; this touches no microphone and changes no settings)",
                       "（探测期间请播放一点声音；这一步不占用麦克风，也不改任何设置）"));
  const bool chinese = chinese_ui();
  loopback::LoopbackCapture capture(volume, output.err);
  const auto start = std::chrono::steady_clock::now();
  auto started = capture.start(false);
  if (!started) {
    output.out(fmt::format("  {} {}", pick_text("FAILED: ", "失败："),
                           loopback::loopback_error_advice(started.error(), chinese)));
    return 1;
  }
  if (!*started) {
    output.out(fmt::format("  {}", pick_text("already running.", "已经在运行了。")));
    return 1;
  }

  Tally t;
  drain_until(capture, t, start + timing.warm_up);
  const Tally at_warm_up = t;
  drain_until(capture, t, std::chrono::steady_clock::now() + timing.window);
  const std::uint64_t packets = t.packets - at_warm_up.packets;
  const std::uint64_t bytes = t.bytes - at_warm_up.bytes;

  const loopback::LoopbackStats stats = capture.stats();
  capture.stop();
  output.out("");
  if (stats.mix_format) {
    output.out(row("mix format", fmt::format("{} {} Hz, {} ch", loopback::sample_format_name(stats.mix_format->format),
                                             stats.mix_format->sample_rate, stats.mix_format->channels)));
  }
  if (stats.device_id) output.out(row("endpoint", *stats.device_id));
  output.out(row("captured", fmt::format("{} frames ({:.2f} s)", stats.frames_captured, stats.seconds_captured)));
  output.out(row("packets", fmt::format("{} in the {}s window ({} bytes of PCM)", packets,
                                        static_cast<double>(timing.window.count()) / 1000.0, bytes)));
  output.out(row("level", fmt::format("rms={} peak={}", mw::saturating_trunc<std::int64_t>(t.rms), t.peak)));
  output.out(row("dropped", fmt::format("{} frames", stats.dropped_frames)));
  output.out("");

  if (stats.last_error) {
    const auto& e = *stats.last_error;
    const bool coded = e.kind != loopback::LoopbackErrorKind::Unsupported &&
                       e.kind != loopback::LoopbackErrorKind::ThreadSpawn;
    output.out(fmt::format("{} {}", pick_text("FAILED: ", "失败："), loopback::loopback_error_advice(e, chinese)));
    output.out(fmt::format("  HRESULT: 0x{:08X}", coded ? static_cast<std::uint32_t>(e.code) : 0u));
    return 1;
  }
  if (packets == 0) {
    output.out(pick_text(
        "No audio arrived - the capture started, but the default output device has none.\n"
        "If your sound is on headphones, a monitor or a Bluetooth speaker, set the\n"
        "default output back to this PC's speakers in Settings > System > Sound, and run this again.",
        "没有收到任何音频 —— 采集启动了，但默认输出设备没有声音。\n"
        "如果你的声音正在输出到耳机、显示器或蓝牙音箱，请在「设置 → 系统 → 声音」里\n"
        "把默认输出改回本机扬声器，然后重跑一次。"));
    return 1;
  }
  if (t.peak == 0) {
    output.out(fmt::format(
        "{}{}{}", pick_text("Received ", "收到了 "), packets,
        pick_text(" packets, all of them digital silence - the capture is\n"
                  "running and the system is outputting nothing. Play some music and run this\n"
                  "again; if it still reports this, check the default output's volume.",
                  " 个包，但全是数字静音 —— 采集在跑，系统没有输出声音。\n"
                  "放一段音乐再重跑一次；如果还是这样，检查默认输出设备的音量。")));
    return 1;
  }
  output.out(pick_text("OK - this PC can send its system audio to the phone.",
                       "✅ 正常 —— 这台电脑可以把系统声音发给手机。"));
  return 0;
}

}  // namespace mw::app
