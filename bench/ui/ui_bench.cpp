// What the statistics cost on the main loop: the rows rebuilt for every played microphone
// packet beside libopus decoding that packet (goal at most 0.2), and the per-frame updates
// beside OpenH264 decoding that frame (goal at most 0.01). And the preview window's pass over a
// 1080p picture beside a plain copy of that picture (goal at most 1.5).
#include <benchmark/benchmark.h>
#include <opus/opus.h>
#include <wels/codec_api.h>

#include <cmath>
#include <cstring>
#include <cstdio>
#include <stdexcept>
#include <vector>

#include "features/stream_stats.hpp"
#include "mw/app/language.hpp"
#include "mw/phone_sim/test_pattern.hpp"
#include "mw/render/window.hpp"
#include "ratio_reporter.hpp"

namespace {

// A session's worth of figures, as the rows usually show them.
mw::app::StreamStats busy_stats() {
  mw::app::StreamStats s;
  mw::protocol::StreamMetadata m;
  m.device_name = "Kim's iPhone";
  m.width = 1280;
  m.height = 720;
  m.fps = 30;
  m.bitrate_bps = 2'500'000;
  mw::app::record_metadata(s, m);
  for (int i = 0; i < 30; ++i) mw::app::push_latency(s, 10 + i % 7);
  s.frame_rate = 29.97;
  s.bitrate = 2'400'000;
  s.last_key = "Tab";
  s.cursor.emplace(120, -4);
  mw::app::add_unavailable(s, "lock");
  return s;
}

std::vector<unsigned char> opus_packet() {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (!enc) throw std::runtime_error("opus encoder");
  std::vector<opus_int16> pcm(960);
  for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<opus_int16>(8000 * std::sin(i * 0.0576));
  std::vector<unsigned char> packet(4000);
  const int n = opus_encode(enc, pcm.data(), 960, packet.data(), static_cast<opus_int32>(packet.size()));
  opus_encoder_destroy(enc);
  if (n <= 0) throw std::runtime_error("opus encode");
  packet.resize(static_cast<std::size_t>(n));
  return packet;
}

void BM_RowsPerMicPacket(benchmark::State& state) {
  mw::app::set_chinese_ui(false);
  mw::app::StreamStats s = busy_stats();
  mw::app::UiHandle ui;
  float level = 0;
  for (auto _ : state) {
    s.mic_level = level = level > 1 ? 0 : level + 0.01f;
    mw::app::set_stats_rows(ui, mw::app::build_stats_rows(s, std::nullopt));
  }
}
BENCHMARK(BM_RowsPerMicPacket);

void BM_OpusDecodePacket(benchmark::State& state) {
  const auto packet = opus_packet();
  int error = 0;
  OpusDecoder* dec = opus_decoder_create(48000, 1, &error);
  std::vector<opus_int16> pcm(5760);
  for (auto _ : state)
    benchmark::DoNotOptimize(
        opus_decode(dec, packet.data(), static_cast<opus_int32>(packet.size()), pcm.data(), 5760, 0));
  opus_decoder_destroy(dec);
}
BENCHMARK(BM_OpusDecodePacket);

void BM_StatsPerFrame(benchmark::State& state) {
  mw::app::StreamStats s = busy_stats();
  for (auto _ : state) {
    mw::app::count_frame(s, 9000);
    mw::app::note_frame(s);
  }
  benchmark::DoNotOptimize(s.window_frames);
}
BENCHMARK(BM_StatsPerFrame);

// 720p test pattern, decoded picture by picture (key picture first, then P pictures).
void BM_H264DecodeFrame(benchmark::State& state) {
  mw::phone_sim::EncoderSettings settings;
  settings.width = 1280;
  settings.height = 720;
  settings.bitrate_bps = 2'500'000;
  auto encoder = mw::phone_sim::H264Encoder::create(settings);
  if (!encoder) {
    state.SkipWithError(encoder.error().c_str());
    return;
  }
  auto picture = mw::phone_sim::make_picture(1280, 720);
  std::vector<std::vector<std::uint8_t>> frames;
  for (std::uint64_t i = 0; i < 60; ++i) {
    mw::phone_sim::draw_test_pattern(picture, i);
    std::vector<std::uint8_t> access_unit;
    for (const auto& nal : encoder->encode(picture, i * 33)) {
      access_unit.insert(access_unit.end(), {0, 0, 0, 1});
      access_unit.insert(access_unit.end(), nal.begin(), nal.end());
    }
    if (!access_unit.empty()) frames.push_back(std::move(access_unit));
  }
  ISVCDecoder* dec = nullptr;
  WelsCreateDecoder(&dec);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec->Initialize(&param);
  std::size_t i = 0;
  for (auto _ : state) {
    unsigned char* planes[3] = {};
    SBufferInfo info{};
    const auto& f = frames[i];
    benchmark::DoNotOptimize(dec->DecodeFrameNoDelay(f.data(), static_cast<int>(f.size()), planes, &info));
    if (++i == frames.size()) {
      state.PauseTiming();
      i = 0;
      state.ResumeTiming();
    }
  }
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
}
BENCHMARK(BM_H264DecodeFrame)->Iterations(600);

constexpr int kPreviewPasses = 60;

// A window that shows nothing and closes after a second's worth of passes.
class CountingWindow : public mw::render::FramebufferWindow {
 public:
  void limit_update_interval(std::uint64_t) override {}
  bool is_open() const override { return passes_ < kPreviewPasses; }
  bool escape_down() const override { return false; }
  std::expected<void, std::string> present(const std::uint32_t* pixels, std::size_t, std::size_t) override {
    benchmark::DoNotOptimize(pixels[0]);
    ++passes_;
    return {};
  }
  void* native_handle() const override { return nullptr; }

 private:
  int passes_ = 0;
};

std::shared_ptr<mw::vcam::DecodedFrame> frame_1080p() {
  auto f = std::make_shared<mw::vcam::DecodedFrame>();
  f->width = 1920;
  f->height = 1080;
  f->pixels.resize(std::size_t{1920} * 1080);
  for (std::size_t i = 0; i < f->pixels.size(); ++i) f->pixels[i] = static_cast<std::uint32_t>(i * 2654435761u);
  return f;
}

// Sixty passes of the preview loop (open, one resize, then a copy and a present per pass).
void BM_PreviewPasses1080p(benchmark::State& state) {
  auto slot = mw::vcam::new_frame_slot();
  mw::vcam::store_latest_frame(*slot, frame_1080p());
  mw::render::PreviewStatus status;
  std::atomic<bool> stop{false};
  mw::render::WindowFacility facility;
  facility.open = [](std::string_view, std::size_t, std::size_t, const mw::render::FramebufferOptions&)
      -> std::expected<std::unique_ptr<mw::render::FramebufferWindow>, std::string> {
    return std::make_unique<CountingWindow>();
  };
  facility.sleep_between_passes = [] {};
  for (auto _ : state) mw::render::run_preview_window("Preview", slot, stop, status, facility, [](std::string_view) {});
}
BENCHMARK(BM_PreviewPasses1080p)->Unit(benchmark::kMillisecond);

// Sixty copies of the same picture into a buffer of its size.
void BM_Memcpy1080p(benchmark::State& state) {
  const auto frame = frame_1080p();
  std::vector<std::uint32_t> buffer(frame->pixels.size());
  for (auto _ : state) {
    for (int i = 0; i < kPreviewPasses; ++i) {
      std::memcpy(buffer.data(), frame->pixels.data(), buffer.size() * sizeof(std::uint32_t));
      benchmark::DoNotOptimize(buffer.data());
      benchmark::ClobberMemory();
    }
  }
}
BENCHMARK(BM_Memcpy1080p)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_ratio(reporter.time, "rows per mic packet / opus decode (goal at most 0.2)", "BM_RowsPerMicPacket",
                         "BM_OpusDecodePacket");
  mw::bench::print_ratio(reporter.time, "stats per frame / h264 decode (goal at most 0.01)", "BM_StatsPerFrame",
                         "BM_H264DecodeFrame/iterations:600");
  mw::bench::print_ratio(reporter.time, "preview pass / memcpy of a 1080p frame (goal at most 1.5)",
                         "BM_PreviewPasses1080p", "BM_Memcpy1080p");
  return 0;
}
