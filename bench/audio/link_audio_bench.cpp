// The PC's sound for share viewers per 20 ms chunk: the whole step from a captured 48 kHz
// stereo chunk to the line for the host (mono mix, Opus at 64 kb/s, base64 in JSON) beside
// libopus encoding the same mono frames alone (goal: at most 1.1 times).
#include <benchmark/benchmark.h>
#include <opus/opus.h>

#include <array>
#include <cmath>
#include <stdexcept>
#include <vector>

#include "features/share/link_audio.hpp"
#include "ratio_reporter.hpp"

namespace {

constexpr std::size_t kChunks = 50;  // one second
constexpr std::size_t kFrames = mw::app::kLinkAudioFrameSamples;

// One second of the desktop's sound as the capture hands it over: a 440 Hz tone on the left,
// 660 Hz on the right, 16-bit little-endian, left before right.
const std::vector<mw::loopback::LoopbackChunk>& desktop_chunks() {
  static const auto chunks = [] {
    std::vector<mw::loopback::LoopbackChunk> out(kChunks);
    for (std::size_t c = 0; c < kChunks; ++c) {
      out[c].pcm.resize(kFrames * 4);
      for (std::size_t i = 0; i < kFrames; ++i) {
        const double t = static_cast<double>(c * kFrames + i) / 48000.0;
        const auto left = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 440 * t));
        const auto right = static_cast<std::int16_t>(9000 * std::sin(2 * M_PI * 660 * t));
        for (const auto& [at, v] : {std::pair{4 * i, left}, std::pair{4 * i + 2, right}}) {
          out[c].pcm[at] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) & 0xff);
          out[c].pcm[at + 1] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        }
      }
    }
    return out;
  }();
  return chunks;
}

// The same chunks mixed to mono floats, as libopus alone would be given them.
const std::vector<std::array<float, kFrames>>& mono_frames() {
  static const auto frames = [] {
    std::vector<std::array<float, kFrames>> out(kChunks);
    for (std::size_t c = 0; c < kChunks; ++c) {
      const auto& pcm = desktop_chunks()[c].pcm;
      for (std::size_t i = 0; i < kFrames; ++i) {
        const auto sample = [&](std::size_t at) { return static_cast<std::int16_t>(pcm[at] | (pcm[at + 1] << 8)); };
        out[c][i] = static_cast<float>(mw::app::mix_to_mono(sample(4 * i), sample(4 * i + 2))) / 32768.0f;
      }
    }
    return out;
  }();
  return frames;
}

void BM_OpusEncodeAlone(benchmark::State& state) {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_AUDIO, &error);
  if (error != OPUS_OK) throw std::runtime_error("encoder");
  opus_encoder_ctl(enc, OPUS_SET_BITRATE(64000));
  std::array<unsigned char, 7662> packet{};
  std::size_t i = 0;
  for (auto _ : state) {
    const int n = opus_encode_float(enc, mono_frames()[i++ % kChunks].data(), static_cast<int>(kFrames), packet.data(),
                                    static_cast<opus_int32>(packet.size()));
    benchmark::DoNotOptimize(n);
  }
  opus_encoder_destroy(enc);
}

void BM_LinkAudioChunk(benchmark::State& state) {
  auto encoder = mw::audio::make_opus_encoder(48000, 1, OPUS_APPLICATION_AUDIO, 7662);
  if (!encoder) throw std::runtime_error(encoder.error());
  (void)encoder->set_bitrate(64000);
  std::array<float, kFrames> mono{};
  std::size_t i = 0;
  for (auto _ : state) {
    std::size_t packet_bytes = 0;
    std::string line = mw::app::link_audio_line(*encoder, desktop_chunks()[i++ % kChunks], mono, packet_bytes);
    benchmark::DoNotOptimize(line.data());
  }
}

BENCHMARK(BM_OpusEncodeAlone);
BENCHMARK(BM_LinkAudioChunk);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_ratio(reporter.time, "link audio chunk/Opus encode alone (goal 1.10)", "BM_LinkAudioChunk",
                         "BM_OpusEncodeAlone");
  return 0;
}
