// Window-list thumbnails: the whole step (box filter plus JPEG) for window sizes from 640x480 to
// 2560x1440, beside libjpeg-turbo encoding the same RGB thumbnail with its own defaults at the
// same quality; and the step's split between the downscale and the encode. The ratios (time
// against time) are printed at the end.
#include <benchmark/benchmark.h>

#include "libjpeg_turbo_alone.hpp"
#include "ratio_reporter.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "mw/os/thumbnail.hpp"

namespace {

constexpr std::pair<int, int> kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}, {2560, 1440}};

// Something like a window: flat panels, a gradient, and lines of small dark marks for text.
mw::Bytes window_picture(std::uint32_t w, std::uint32_t h) {
  mw::Bytes px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      const bool sidebar = x < w / 5, title = y < 32;
      const bool text = !title && y % 18 < 10 && x % 9 < 6 && (x / 9 + y / 18) % 7 != 0;
      std::uint8_t v = title ? 60 : sidebar ? 235 : static_cast<std::uint8_t>(250 - (y * 20 / h));
      if (text) v = 40;
      p[0] = v;
      p[1] = v;
      p[2] = static_cast<std::uint8_t>(title ? 120 : v);
      p[3] = 255;
    }
  return px;
}

struct Input {
  mw::Bytes bgrx;
  mw::os::ThumbnailSize size;
  mw::Bytes rgb;
};

Input input(benchmark::State& state) {
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  Input in{window_picture(w, h), *mw::os::thumbnail_size(w, h, mw::os::kThumbnailEdgeLimit), {}};
  in.rgb = mw::os::downscale_bgrx_to_rgb(in.bgrx, w, h, in.size);
  return in;
}

void BM_WindowThumbnail(benchmark::State& state) {
  const Input in = input(state);
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    auto jpeg = mw::os::window_thumbnail_jpeg(in.bgrx, w, h, mw::os::kThumbnailEdgeLimit);
    benchmark::DoNotOptimize(jpeg);
  }
}

void BM_Downscale(benchmark::State& state) {
  const Input in = input(state);
  const auto w = static_cast<std::uint32_t>(state.range(0)), h = static_cast<std::uint32_t>(state.range(1));
  for (auto _ : state) {
    auto rgb = mw::os::downscale_bgrx_to_rgb(in.bgrx, w, h, in.size);
    benchmark::DoNotOptimize(rgb);
  }
}

void BM_EncodeThumbnail(benchmark::State& state) {
  const Input in = input(state);
  for (auto _ : state) {
    auto jpeg = mw::os::encode_thumbnail_jpeg(in.rgb, in.size.width, in.size.height);
    benchmark::DoNotOptimize(jpeg);
  }
}

// libjpeg-turbo as it comes: defaults, quality 72, into its memory destination.
void BM_LibjpegTurboAlone(benchmark::State& state) {
  const Input in = input(state);
  for (auto _ : state)
    benchmark::DoNotOptimize(mw::bench::libjpeg_turbo_alone(in.rgb.data(), in.size.width, in.size.height));
}

void sizes(benchmark::internal::Benchmark* b) {
  for (const auto& [w, h] : kSizes) b->Args({w, h});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_WindowThumbnail)->Apply(sizes);
BENCHMARK(BM_Downscale)->Apply(sizes);
BENCHMARK(BM_EncodeThumbnail)->Apply(sizes);
BENCHMARK(BM_LibjpegTurboAlone)->Apply(sizes);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  for (const auto& [w, h] : kSizes) {
    const std::string size = std::to_string(w) + "/" + std::to_string(h);
    const std::string label = std::to_string(w) + "x" + std::to_string(h);
    mw::bench::print_ratio(reporter.time, ("thumbnail/libjpeg-turbo alone " + label).c_str(),
                           "BM_WindowThumbnail/" + size, "BM_LibjpegTurboAlone/" + size);
    mw::bench::print_ratio(reporter.time, ("downscale/encode " + label).c_str(), "BM_Downscale/" + size,
                           "BM_EncodeThumbnail/" + size);
  }
  return 0;
}
