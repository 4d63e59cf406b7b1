// The phone's microphone per 20 ms packet: the player's whole packet path (decode, level, tap,
// rate conversion, queue) beside libopus decoding alone, at a 48 kHz and a 44.1 kHz device
// (goals: at most 1.1 and 1.25 times). The PC's sound per 10 ms packet: decoding, channel
// mapping, resampling, the 16-bit step and the ring push, beside a memcpy of the packet's bytes.
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "mw/audio/player.hpp"
#include "mw/loopback/convert.hpp"
#include "mw/loopback/ring.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr int kPackets = 50;

// One second of a 440 Hz tone as 20 ms Opus packets, as the phone sends them.
const std::vector<std::vector<std::uint8_t>>& tone_packets() {
  static const auto packets = [] {
    int error = 0;
    OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
    if (error != OPUS_OK) throw std::runtime_error("encoder");
    opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
    std::vector<std::vector<std::uint8_t>> out;
    std::vector<std::int16_t> pcm(960);
    for (int p = 0; p < kPackets; ++p) {
      for (int i = 0; i < 960; ++i) {
        pcm[i] = static_cast<std::int16_t>(8000 * std::sin(2 * M_PI * 440 * (p * 960 + i) / 48000.0));
      }
      std::uint8_t buf[1500];
      const int n = opus_encode(enc, pcm.data(), 960, buf, sizeof buf);
      out.emplace_back(buf, buf + n);
    }
    opus_encoder_destroy(enc);
    return out;
  }();
  return packets;
}

// A device at one rate whose stream never asks for data: the queue stays at its bound, which
// is the most work a push can do.
class SilentDevice : public mw::audio::OutputHost {
 public:
  explicit SilentDevice(std::uint32_t rate) : rate_(rate) {}
  std::expected<std::vector<mw::audio::OutputDeviceEntry>, std::string> output_devices() override {
    return std::vector<mw::audio::OutputDeviceEntry>{{"0", "bench"}};
  }
  std::optional<std::string> default_output_device() override { return "0"; }
  std::expected<mw::audio::StreamConfig, std::string> default_output_config(const std::string&) override {
    return mw::audio::StreamConfig{2, rate_, mw::audio::SampleFormat::F32};
  }
  std::expected<std::vector<mw::audio::SupportedConfigRange>, std::string> supported_output_configs(
      const std::string&) override {
    return std::vector<mw::audio::SupportedConfigRange>{};
  }
  std::expected<std::unique_ptr<mw::audio::OutputStream>, std::string> build_output_stream(
      const std::string&, const mw::audio::StreamConfig&, mw::audio::OutputDataCallback,
      mw::audio::OutputErrorCallback) override {
    struct Idle : mw::audio::OutputStream {
      std::expected<void, std::string> play() override { return {}; }
    };
    return std::make_unique<Idle>();
  }

 private:
  std::uint32_t rate_;
};

void BM_OpusDecode(benchmark::State& state) {
  const auto& packets = tone_packets();
  auto decoder = mw::audio::make_opus_decoder();
  std::size_t i = 0;
  for (auto _ : state) {
    auto samples = decoder->decode(packets[i++ % packets.size()]);
    benchmark::DoNotOptimize(samples.data());
  }
}

void BM_PushAudioPacket(benchmark::State& state) {
  const auto& packets = tone_packets();
  SilentDevice device(static_cast<std::uint32_t>(state.range(0)));
  auto player = mw::audio::start_audio_player(device, std::nullopt, [](std::string_view) {});
  player.tap = mw::audio::new_sample_queue();
  std::vector<mw::protocol::AudioPacket> frames(packets.size());
  for (std::size_t k = 0; k < packets.size(); ++k) {
    frames[k].codec = "opus";
    frames[k].opus_data = packets[k];
  }
  std::size_t i = 0;
  for (auto _ : state) {
    mw::audio::push_audio_packet(player, frames[i++ % frames.size()]);
    benchmark::DoNotOptimize(mw::audio::playback_level(player));
  }
}

// One 10 ms packet of the device's mix: rate, channels, encoding.
std::vector<std::uint8_t> mix_packet(const mw::loopback::MixFormat& f) {
  const std::size_t frames = f.sample_rate / 100;
  std::vector<std::uint8_t> bytes(frames * f.channels * mw::loopback::bytes_per_sample(f.format));
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 % 251);
  if (f.format == mw::loopback::SampleFormat::F32) {
    auto* x = reinterpret_cast<float*>(bytes.data());
    for (std::size_t i = 0; i < bytes.size() / 4; ++i) x[i] = 0.25f * std::sin(static_cast<float>(i) * 0.01f);
  }
  return bytes;
}

const mw::loopback::MixFormat kFormats[] = {
    {48000, 2, mw::loopback::SampleFormat::F32},
    {96000, 6, mw::loopback::SampleFormat::I24},
    {44100, 2, mw::loopback::SampleFormat::I16},
};

void BM_LoopbackConvertPush(benchmark::State& state) {
  const auto format = kFormats[state.range(0)];
  const auto packet = mix_packet(format);
  mw::loopback::MixConverter converter(format);
  mw::loopback::LoopbackRing ring;
  std::vector<float> stereo;
  mw::loopback::Pcm16 pcm;
  for (auto _ : state) {
    auto samples = mw::loopback::decode_samples(packet, format.format, format.channels);
    stereo.clear();
    converter.convert(*samples, stereo);
    mw::loopback::to_pcm16(stereo, pcm);
    ring.push_frames(pcm.samples);
    // The owner pops as fast as the packets come; not part of the capture thread's cost.
    state.PauseTiming();
    while (ring.pop_chunk()) {
    }
    state.ResumeTiming();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}

void BM_PacketMemcpy(benchmark::State& state) {
  const auto packet = mix_packet(kFormats[state.range(0)]);
  std::vector<std::uint8_t> copy(packet.size());
  for (auto _ : state) {
    std::memcpy(copy.data(), packet.data(), packet.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * packet.size()));
}

BENCHMARK(BM_OpusDecode);
BENCHMARK(BM_PushAudioPacket)->Arg(48000)->Arg(44100);
BENCHMARK(BM_LoopbackConvertPush)->DenseRange(0, 2);
BENCHMARK(BM_PacketMemcpy)->DenseRange(0, 2);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_ratio(reporter.time, "push_audio_packet/decode 48 kHz device (goal 1.10)", "BM_PushAudioPacket/48000",
                         "BM_OpusDecode");
  mw::bench::print_ratio(reporter.time, "push_audio_packet/decode 44.1 kHz device (goal 1.25)",
                         "BM_PushAudioPacket/44100", "BM_OpusDecode");
  mw::bench::print_ratio(reporter.time, "loopback convert+push/memcpy 48 kHz stereo F32", "BM_LoopbackConvertPush/0",
                         "BM_PacketMemcpy/0");
  mw::bench::print_ratio(reporter.time, "loopback convert+push/memcpy 96 kHz 5.1 I24", "BM_LoopbackConvertPush/1",
                         "BM_PacketMemcpy/1");
  mw::bench::print_ratio(reporter.time, "loopback convert+push/memcpy 44.1 kHz stereo I16", "BM_LoopbackConvertPush/2",
                         "BM_PacketMemcpy/2");
  return 0;
}
