// The share's picture path per quality tier: capture of a changing 1920×1080 stand-in desktop
// (a window moves every frame), downscale to the tier's size, encode and the frame line,
// against the encoder library alone on the same pictures at the tier size, already converted
// to its input format and with the same settings. Goal: at most 1.2 times the library's time.
// Also the link encoder's rate at 1080p; run the program under `taskset -c 0,1` for the
// two-core figure (goal: at least 30 pictures a second).
#include <benchmark/benchmark.h>
#include <wels/codec_api.h>

#include <cstdio>
#include <string>
#include <vector>

#include "link_capture.hpp"
#include "mw/mirror/capture.hpp"
#include "mw/mirror/h264.hpp"
#include "mw/mirror/link_encoder.hpp"
#include "mw/mirror/openh264_params.hpp"
#include "mw/win/testing/desktop.hpp"
#include "mw/win/testing/machine.hpp"
#include "ratio_reporter.hpp"
#include "scratch_stand_in_root.hpp"

namespace {

using mw::mirror::QualityTier;
namespace t = mw::win::testing;
using mw::win::HWND;
using mw::win::LONG;
using mw::win::RECT;

constexpr int kPositions = 60;  // the moving window's places, visited in turn

HWND g_moving = nullptr;

void make_desktop() {
  t::set_virtual_screen({0, 0, 1920, 1080});
  t::add_window({.pid = 7001, .title = u"Report - Editor", .rect = {40, 40, 1000, 900}, .fill = 0xF4F4F4,
                 .text = "Quarterly figures, drafts and notes"});
  t::add_window({.pid = 7002, .title = u"Photos", .rect = {900, 200, 1880, 1000}, .fill = 0x2A5D8F});
  g_moving = t::add_window({.pid = 7003, .title = u"Chat", .rect = {0, 0, 420, 320}, .fill = 0xE8A33D,
                            .text = "typing…"});
}

void move_to(int k) {
  const LONG x = 60 + (k * 37) % 1400, y = 60 + (k * 23) % 700;
  t::change_window(g_moving, {.rect = RECT{x, y, x + 420, y + 320}});
}

mw::mirror::CapturedFrame capture_at(int k, std::uint32_t max_edge) {
  move_to(k);
  auto frame = mw::mirror::capture_desktop_scaled(max_edge);
  return frame ? std::move(*frame) : mw::mirror::CapturedFrame{};
}

void share_path(benchmark::State& state) {
  const auto tier = static_cast<QualityTier>(state.range(0));
  auto encoder = mw::mirror::new_link_encoder(mw::mirror::tier_bitrate(tier), mw::mirror::tier_frame_rate(tier));
  if (!encoder) return state.SkipWithError(encoder.error().c_str());
  int k = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    move_to(k % kPositions);
    auto frame = mw::mirror::capture_desktop_scaled(mw::mirror::tier_max_edge(tier));
    if (!frame) return state.SkipWithError("no picture");
    const auto unit = mw::mirror::encode_access_unit(*encoder, frame->bgra, frame->width, frame->height);
    if (unit && unit->has_value()) {
      const std::string line = mw::app::encode_frame_line(**unit, static_cast<std::uint64_t>(k) * 33'333);
      bytes += line.size();
      benchmark::DoNotOptimize(line.data());
    }
    ++k;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The capture and downscale alone (the stand-in's desktop composition included), to show where
// the share path's time goes.
void capture_only(benchmark::State& state) {
  const auto tier = static_cast<QualityTier>(state.range(0));
  int k = 0;
  for (auto _ : state) {
    move_to(k++ % kPositions);
    auto frame = mw::mirror::capture_desktop_scaled(mw::mirror::tier_max_edge(tier));
    benchmark::DoNotOptimize(frame);
  }
  state.SetItemsProcessed(state.iterations());
}

// The library alone: the same pictures, converted beforehand, the same settings.
void library_alone(benchmark::State& state, QualityTier tier, std::uint32_t max_edge) {
  std::vector<std::vector<std::uint8_t>> pictures;
  std::uint32_t w = 0, h = 0;
  for (int k = 0; k < kPositions; ++k) {
    const auto frame = capture_at(k, max_edge);
    w = frame.width;
    h = frame.height;
    std::vector<std::uint8_t> i420(std::size_t{w} * h * 3 / 2);
    mw::mirror::bgra_to_i420(frame.bgra, w, h, i420);
    pictures.push_back(std::move(i420));
  }
  ISVCEncoder* encoder = nullptr;
  if (WelsCreateSVCEncoder(&encoder) != 0 || encoder == nullptr) return state.SkipWithError("no encoder");
  int trace = 0;
  encoder->SetOption(ENCODER_OPTION_TRACE_LEVEL, &trace);
  SEncParamExt params{};
  encoder->GetDefaultParams(&params);
  mw::mirror::apply_encoder_settings(
      mw::mirror::encoder_settings(mw::mirror::tier_bitrate(tier), mw::mirror::tier_frame_rate(tier), true), w, h,
      params);
  encoder->InitializeExt(&params);
  int format = videoFormatI420;
  encoder->SetOption(ENCODER_OPTION_DATAFORMAT, &format);
  int k = 0;
  for (auto _ : state) {
    auto& y = pictures[static_cast<std::size_t>(k % kPositions)];
    SSourcePicture pic{};
    pic.iColorFormat = videoFormatI420;
    pic.iPicWidth = static_cast<int>(w);
    pic.iPicHeight = static_cast<int>(h);
    pic.iStride[0] = static_cast<int>(w);
    pic.iStride[1] = pic.iStride[2] = static_cast<int>(w / 2);
    pic.pData[0] = y.data();
    pic.pData[1] = y.data() + std::size_t{w} * h;
    pic.pData[2] = pic.pData[1] + std::size_t{w} * h / 4;
    pic.uiTimeStamp = static_cast<long long>(k) * 1000 / mw::mirror::tier_frame_rate(tier);
    SFrameBSInfo info{};
    benchmark::DoNotOptimize(encoder->EncodeFrame(&pic, &info));
    ++k;
  }
  encoder->Uninitialize();
  WelsDestroySVCEncoder(encoder);
  state.SetItemsProcessed(state.iterations());
}

void library(benchmark::State& state) {
  const auto tier = static_cast<QualityTier>(state.range(0));
  library_alone(state, tier, mw::mirror::tier_max_edge(tier));
}

// The link encoder (conversion, encode, access unit) on 1080p pictures at the clear tier.
void link_encoder_1080p(benchmark::State& state) {
  std::vector<mw::mirror::CapturedFrame> frames;
  for (int k = 0; k < kPositions; ++k) frames.push_back(capture_at(k, 1920));
  auto encoder = mw::mirror::new_link_encoder(mw::mirror::tier_bitrate(QualityTier::Clear),
                                              mw::mirror::tier_frame_rate(QualityTier::Clear));
  if (!encoder) return state.SkipWithError(encoder.error().c_str());
  int k = 0;
  for (auto _ : state) {
    const auto& f = frames[static_cast<std::size_t>(k++ % kPositions)];
    benchmark::DoNotOptimize(mw::mirror::encode_access_unit(*encoder, f.bgra, f.width, f.height));
  }
  state.SetItemsProcessed(state.iterations());
}

const char* tier_name(int tier) { return tier == 0 ? "clear" : tier == 1 ? "auto" : "smooth"; }

}  // namespace

BENCHMARK(share_path)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(capture_only)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(library)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(link_encoder_1080p)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  mw::bench::ScratchStandInRoot root("mw-bench-mirror");
  t::SimulatedMachine machine;
  make_desktop();
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  for (int tier = 0; tier < 3; ++tier) {
    const std::string suffix = "/tier:" + std::to_string(tier);
    const auto ours = reporter.time.find("share_path" + suffix), base = reporter.time.find("library" + suffix);
    if (ours == reporter.time.end() || base == reporter.time.end() || base->second <= 0) continue;
    std::printf("ratio share path / library, tier %s: %.2f (goal at most 1.20)\n", tier_name(tier),
                ours->second / base->second);
  }
  if (const auto it = reporter.time.find("link_encoder_1080p"); it != reporter.time.end() && it->second > 0)
    std::printf("link encoder 1080p: %.1f pictures/s (goal at least 30 on two cores)\n", 1000.0 / it->second);
  return 0;
}
