// The camera path per picture: decode + convert + publish into the ring, beside OpenH264
// decoding alone (goal: at most 1.25 times); and ring read + scale per sample, beside a plain
// copy of the picture. The ratios (time against time) are printed at the end.
#include <benchmark/benchmark.h>

#include "ratio_reporter.hpp"
#include <stdlib.h>
#include <sys/resource.h>

#include <climits>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "mw/vcam/camera_publisher.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "mw/mirror/openh264_encoder.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace {

using Unit = std::vector<std::uint8_t>;
using Picture = std::vector<Unit>;  // the NAL units of one encoded picture

// A moving pattern (gradient plus a sliding block), encoded once per size.
std::vector<Picture> encode_stream(int w, int h, int frames) {
  auto enc = mw::mirror::open_openh264_encoder({.width = static_cast<std::uint32_t>(w),
                                                .height = static_cast<std::uint32_t>(h),
                                                .frame_rate = 30,
                                                .bitrate = w >= 1920 ? 8'000'000u : 4'000'000u,
                                                .rate_control = RC_QUALITY_MODE,
                                                .parameter_sets = INCREASING_ID});
  if (!enc) throw std::runtime_error(enc.error());
  std::vector<std::uint8_t> y(std::size_t(w) * h), u(std::size_t(w / 2) * (h / 2)), v(u.size());
  std::vector<Picture> stream;
  for (int t = 0; t < frames; ++t) {
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        const bool block = (c - 8 * t) % w >= 0 && (c - 8 * t + w) % w < 200 && r > h / 3 && r < h / 2;
        y[std::size_t(r) * w + c] = block ? 230 : std::uint8_t(16 + (r / 2 + c / 3 + 4 * t) % 200);
      }
    for (int r = 0; r < h / 2; ++r)
      for (int c = 0; c < w / 2; ++c) {
        u[std::size_t(r) * (w / 2) + c] = std::uint8_t(64 + (c + 2 * t) % 128);
        v[std::size_t(r) * (w / 2) + c] = std::uint8_t(64 + (r + t) % 128);
      }
    SSourcePicture src = mw::mirror::openh264_picture(y.data(), u.data(), v.data(), static_cast<std::uint32_t>(w),
                                                      static_cast<std::uint32_t>(h), t * 33);
    SFrameBSInfo info{};
    if ((*enc)->EncodeFrame(&src, &info) != cmResultSuccess) throw std::runtime_error("encode");
    Picture picture;
    for (int l = 0; l < info.iLayerNum; ++l) {
      const SLayerBSInfo& layer = info.sLayerInfo[l];
      const std::uint8_t* p = layer.pBsBuf;
      for (int n = 0; n < layer.iNalCount; ++n) {
        const int len = layer.pNalLengthInByte[n];
        const int skip = p[2] == 1 ? 3 : 4;
        picture.emplace_back(p + skip, p + len);
        p += len;
      }
    }
    if (!picture.empty()) stream.push_back(std::move(picture));
  }
  return stream;
}

const std::vector<Picture>& stream_for(int w, int h) {
  static std::map<int, std::vector<Picture>> streams;
  auto& s = streams[w];
  if (s.empty()) s = encode_stream(w, h, 60);
  return s;
}

// Rings go to a private ProgramData for the run.
const std::filesystem::path& bench_program_data() {
  static const std::filesystem::path dir = [] {
    std::string tmpl = (std::filesystem::temp_directory_path() / "mw-vcam-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    ::setenv("ProgramData", tmpl.c_str(), 1);
    return std::filesystem::path(tmpl);
  }();
  return dir;
}

// Minor page faults of this thread so far: a picture path that faults per picture shows here.
long thread_faults() {
  struct rusage u {};
  ::getrusage(RUSAGE_THREAD, &u);
  return u.ru_minflt;
}

void count_faults(benchmark::State& state, long before) {
  state.counters["faults"] =
      benchmark::Counter(double(thread_faults() - before), benchmark::Counter::kAvgIterations);
}

// Warm-up: both camera benchmarks run the whole stream once before timing. Each run makes a
// new decoder (and a new ring and picture pool), whose first touch of every page is a page
// fault; a few hundred timed pictures would otherwise carry thousands of faults that the
// program pays once per camera session, not per picture.

// OpenH264 alone: each unit behind a start code, decoded without delay, picture discarded.
void BM_OpenH264Decode(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto& stream = stream_for(w, h);
  ISVCDecoder* dec = nullptr;
  WelsCreateDecoder(&dec);
  SDecodingParam param{};
  param.uiTargetDqLayer = UCHAR_MAX;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec->Initialize(&param);
  std::vector<std::uint8_t> buf;
  auto decode = [&](const Picture& picture) {
    for (const Unit& unit : picture) {
      buf.assign({0, 0, 0, 1});
      buf.insert(buf.end(), unit.begin(), unit.end());
      unsigned char* planes[3] = {};
      SBufferInfo info{};
      dec->DecodeFrameNoDelay(buf.data(), int(buf.size()), planes, &info);
      benchmark::DoNotOptimize(planes[0]);
    }
  };
  for (const Picture& picture : stream) decode(picture);  // warm-up, see above
  std::size_t i = 0;
  const long faults = thread_faults();
  for (auto _ : state) {
    decode(stream[i]);
    i = (i + 1) % stream.size();
  }
  count_faults(state, faults);
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
}

struct NoCamera : mw::vcam::VirtualCamera {
  void stop() override {}
  void shutdown() override {}
};

// The camera path: decode_video_unit (with the colour conversion) and publish_camera_frame.
void BM_DecodeConvertPublish(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const auto& stream = stream_for(w, h);
  bench_program_data();
  auto decoder = mw::vcam::new_h264_decoder();
  if (!decoder) {
    state.SkipWithError(decoder.error().c_str());
    return;
  }
  mw::vcam::CameraPublisher publisher(std::make_shared<NoCamera>(), mw::vcam::StartOutcome::Running,
                                      {nullptr, nullptr, false});
  auto decode_publish = [&](const Picture& picture) {
    for (const Unit& unit : picture) {
      if (mw::vcam::decode_video_unit(*decoder, unit)) {
        mw::vcam::publish_camera_frame(publisher, *decoder->latest, 30);
      }
    }
  };
  for (const Picture& picture : stream) decode_publish(picture);  // warm-up, see above
  std::size_t i = 0;
  const long faults = thread_faults();
  for (auto _ : state) {
    decode_publish(stream[i]);
    i = (i + 1) % stream.size();
  }
  count_faults(state, faults);
  if (publisher.published == 0) state.SkipWithError("nothing published");
}

// Random I420 planes with row padding like a decoder's.
struct Planes {
  std::uint32_t w, h;
  int ys, cs;
  std::vector<std::uint8_t> y, u, v;
  Planes(std::uint32_t w, std::uint32_t h)
      : w(w), h(h), ys(int(w) + 64), cs(int(w) / 2 + 32), y(std::size_t(ys) * h), u(std::size_t(cs) * (h / 2)), v(u.size()) {
    std::uint32_t seed = 7;
    for (auto* plane : {&y, &u, &v})
      for (auto& b : *plane) b = std::uint8_t((seed = seed * 1664525u + 1013904223u) >> 24);
  }
  mw::vcam::I420View view() const { return {y.data(), u.data(), v.data(), ys, cs, w, h}; }
};

// The colour conversion alone, into a picture that stays allocated.
void BM_ConvertPicture(benchmark::State& state) {
  const Planes planes(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  std::vector<std::uint32_t> out(std::size_t(planes.w) * planes.h);
  for (auto _ : state) {
    mw::vcam::i420_to_pixels(planes.view(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// The same on two threads, as the decoder converts pictures from 720p up.
void BM_ConvertPictureSplit(benchmark::State& state) {
  const Planes planes(std::uint32_t(state.range(0)), std::uint32_t(state.range(1)));
  std::vector<std::uint32_t> out(std::size_t(planes.w) * planes.h);
  auto split = mw::vcam::detail::SplitConverter::start();
  if (!split) {
    state.SkipWithError("no helper thread");
    return;
  }
  for (auto _ : state) {
    split->convert(planes.view(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
}

// Publishing alone: the same converted picture into the camera ring, over and over.
void BM_PublishPicture(benchmark::State& state) {
  const auto w = std::uint32_t(state.range(0)), h = std::uint32_t(state.range(1));
  bench_program_data();
  const Planes planes(w, h);
  mw::vcam::DecodedFrame picture{std::vector<std::uint32_t>(std::size_t(w) * h), w, h};
  mw::vcam::i420_to_pixels(planes.view(), picture.pixels.data());
  mw::vcam::CameraPublisher publisher(std::make_shared<NoCamera>(), mw::vcam::StartOutcome::Running,
                                      {nullptr, nullptr, false});
  // The ring is made, and both of its buffers touched, outside the loop.
  mw::vcam::publish_camera_frame(publisher, picture, 30);
  mw::vcam::publish_camera_frame(publisher, picture, 30);
  const long faults = thread_faults();
  for (auto _ : state) mw::vcam::publish_camera_frame(publisher, picture, 30);
  count_faults(state, faults);
}

// A ring holding one published w x h picture.
struct FilledRing {
  std::optional<mw::vcam::FrameRingWriter> writer;
  std::optional<mw::vcam::FrameRingReader> reader;
  FilledRing(std::uint32_t w, std::uint32_t h) {
    const auto path = bench_program_data() / "Myrtlewave" / ("bench-" + std::to_string(w) + ".bin");
    writer.emplace(std::move(*mw::vcam::create_frame_ring_at(path, w, h, 30)));
    std::vector<std::uint8_t> picture(std::size_t(w) * h * 4);
    for (std::size_t k = 0; k < picture.size(); ++k) picture[k] = std::uint8_t(k * 7);
    (void)mw::vcam::write_ring_frame(*writer, picture);
    reader = mw::vcam::open_frame_ring_at(path);
  }
};

// One camera sample: read the newest picture out of the ring and scale it to the negotiated
// size (args: ring width, height, target width, height).
void BM_RingReadScale(benchmark::State& state) {
  const auto sw = std::uint32_t(state.range(0)), sh = std::uint32_t(state.range(1));
  const auto dw = std::uint32_t(state.range(2)), dh = std::uint32_t(state.range(3));
  FilledRing ring(sw, sh);
  for (auto _ : state) {
    auto frame = mw::vcam::read_ring_frame(*ring.reader);
    auto scaled = mw::vcam::scale_bgra(frame->pixels, frame->width, frame->height, dw, dh);
    benchmark::DoNotOptimize(scaled.data());
  }
}

// The floor: one copy of the picture out of the mapping.
void BM_RingMemcpy(benchmark::State& state) {
  const auto sw = std::uint32_t(state.range(0)), sh = std::uint32_t(state.range(1));
  FilledRing ring(sw, sh);
  const std::size_t n = std::size_t(sw) * sh * 4;
  for (auto _ : state) {
    std::vector<std::uint8_t> copy(n);
    std::memcpy(copy.data(), ring.reader->view().data() + 64, n);
    benchmark::DoNotOptimize(copy.data());
  }
}

BENCHMARK(BM_OpenH264Decode)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DecodeConvertPublish)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPicture)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ConvertPictureSplit)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PublishPicture)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingReadScale)
    ->Args({1280, 720, 1280, 720})
    ->Args({1920, 1080, 1280, 720})
    ->Args({1280, 720, 1920, 1080})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RingMemcpy)->Args({1280, 720})->Args({1920, 1080})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  mw::bench::RatioReporter reporter;
  if (!mw::bench::run_benchmarks(argc, argv, reporter)) return 1;
  mw::bench::print_ratio(reporter.time, "camera path/decode 720p", "BM_DecodeConvertPublish/1280/720", "BM_OpenH264Decode/1280/720");
  mw::bench::print_ratio(reporter.time, "camera path/decode 1080p", "BM_DecodeConvertPublish/1920/1080",
              "BM_OpenH264Decode/1920/1080");
  mw::bench::print_ratio(reporter.time, "read+scale/memcpy 720p same size", "BM_RingReadScale/1280/720/1280/720",
              "BM_RingMemcpy/1280/720");
  mw::bench::print_ratio(reporter.time, "read+scale/memcpy 1080p to 720p", "BM_RingReadScale/1920/1080/1280/720",
              "BM_RingMemcpy/1920/1080");
  mw::bench::print_ratio(reporter.time, "read+scale/memcpy 720p to 1080p", "BM_RingReadScale/1280/720/1920/1080",
              "BM_RingMemcpy/1280/720");
  std::error_code ec;
  std::filesystem::remove_all(bench_program_data(), ec);
  return 0;
}
