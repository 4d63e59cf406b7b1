// The phone's window list over a simulated desktop of 50 windows from 640x480 to 2560x1440:
// one whole list_windows (p50 and p95 of single lists), its split into capture and the thumbnails
// made from the captures (shrunk on their way into the encoder, as the list makes them, with one
// encoder kept for all 50), the box filter to RGB and the encoder from RGB rows on their own,
// and libjpeg-turbo alone encoding the same 50 thumbnails with its own defaults at the
// same quality. The stand-in draws each window once and keeps the picture, so what is measured
// is our code: the ratio list / libjpeg-turbo alone has the goal 2 or less.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "mw/os/thumbnail.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/testing.hpp"
#include "libjpeg_turbo_alone.hpp"
#include "ratio_reporter.hpp"
#include "scratch_stand_in_root.hpp"

namespace {

constexpr int kWindows = 50;
constexpr std::pair<int, int> kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}};

struct Desktop {
  mw::win::testing::SimulatedMachine machine;
  std::vector<mw::win::HWND> windows;
  std::vector<mw::os::CapturedImage> captures;
  std::vector<std::pair<mw::os::ThumbnailSize, mw::Bytes>> thumbnails;  // RGB

  Desktop() {
    namespace t = mw::win::testing;
    for (int i = 0; i < kWindows; ++i) {
      const auto [w, h] = kSizes[i % 4];
      const auto pid = static_cast<mw::win::DWORD>(100 + i / 2);
      t::add_process({.pid = pid, .image = "C:\\Apps\\app" + std::to_string(pid) + ".exe"});
      std::string text;
      for (int line = 0; line < 30; ++line) text += "Line " + std::to_string(line) + " of a document, 文字\n";
      windows.push_back(t::add_window({.pid = pid,
                                       .title = u"Window " + std::u16string(1, char16_t(u'A' + i % 26)),
                                       .rect = {i * 10, i * 5, i * 10 + w, i * 5 + h},
                                       .fill = 0x204080u * static_cast<std::uint32_t>(i + 1) & 0xFFFFFF,
                                       .text = text}));
    }
    for (auto w : windows) {
      captures.push_back(*mw::os::capture_window(w));  // also draws and keeps every picture
      const auto& c = captures.back();
      const auto size = *mw::os::thumbnail_size(c.width, c.height, mw::os::kThumbnailEdgeLimit);
      thumbnails.emplace_back(size, mw::os::downscale_bgrx_to_rgb(c.pixels, c.width, c.height, size));
    }
  }
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

void BM_ListWindows(benchmark::State& state) {
  desktop();
  std::vector<double> ms;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    auto list = mw::os::list_windows();
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (list.windows.size() != kWindows || !list.can_capture) state.SkipWithError("incomplete list");
    benchmark::DoNotOptimize(list);
  }
  std::sort(ms.begin(), ms.end());
  if (!ms.empty()) {
    state.counters["p50_ms"] = ms[ms.size() / 2];
    state.counters["p95_ms"] = ms[std::min(ms.size() - 1, ms.size() * 95 / 100)];
  }
}

void BM_Capture50(benchmark::State& state) {
  auto& d = desktop();
  for (auto _ : state)
    for (auto w : d.windows) benchmark::DoNotOptimize(mw::os::capture_window(w));
}

void BM_Downscale50(benchmark::State& state) {
  auto& d = desktop();
  for (auto _ : state)
    for (std::size_t i = 0; i < d.captures.size(); ++i) {
      const auto& c = d.captures[i];
      benchmark::DoNotOptimize(mw::os::downscale_bgrx_to_rgb(c.pixels, c.width, c.height, d.thumbnails[i].first));
    }
}

void BM_ShrinkAndEncode50(benchmark::State& state) {
  auto& d = desktop();
  mw::os::ThumbnailEncoder encoder;
  for (auto _ : state)
    for (std::size_t i = 0; i < d.captures.size(); ++i) {
      const auto& c = d.captures[i];
      benchmark::DoNotOptimize(
          encoder.encode(c.pixels.data(), std::size_t{c.width} * 4, c.width, c.height, d.thumbnails[i].first));
    }
}

void BM_Encode50(benchmark::State& state) {
  auto& d = desktop();
  for (auto _ : state)
    for (const auto& [size, rgb] : d.thumbnails)
      benchmark::DoNotOptimize(mw::os::encode_thumbnail_jpeg(rgb, size.width, size.height));
}

void BM_LibjpegTurboAlone50(benchmark::State& state) {
  auto& d = desktop();
  for (auto _ : state)
    for (const auto& [size, rgb] : d.thumbnails)
      benchmark::DoNotOptimize(mw::bench::libjpeg_turbo_alone(rgb.data(), size.width, size.height));
}

BENCHMARK(BM_ListWindows)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Capture50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShrinkAndEncode50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Downscale50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Encode50)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibjpegTurboAlone50)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  bool ok = false;
  {
    const mw::bench::ScratchStandInRoot root("mw-bench-desktop");
    ok = mw::bench::run_benchmarks(argc, argv, reporter);
  }
  if (!ok) return 1;
  mw::bench::print_ratio(reporter.time, "list_windows/libjpeg-turbo alone", "BM_ListWindows", "BM_LibjpegTurboAlone50");
  mw::bench::print_ratio(reporter.time, "capture/list", "BM_Capture50", "BM_ListWindows");
  mw::bench::print_ratio(reporter.time, "shrink+encode/list", "BM_ShrinkAndEncode50", "BM_ListWindows");
  mw::bench::print_ratio(reporter.time, "downscale/list", "BM_Downscale50", "BM_ListWindows");
  mw::bench::print_ratio(reporter.time, "encode/list", "BM_Encode50", "BM_ListWindows");
  return 0;
}
