// The share's picture path per quality tier: capture of a changing 1920×1080 stand-in desktop
// (a window moves every frame), downscale to the tier's size, encode and the frame line,
// against the encoder library alone on the same pictures at the tier size, already converted
// to its input format and with the same settings. Goal: at most 1.2 times the library's time.
// Also the link encoder's rate at 1080p; run the program under `taskset -c 0,1` for the
// two-core figure (goal: at least 30 pictures a second).
//
// The phone mirror's extended-display pass at 1920×1080 (display ring read, conversion to
// I420, encode, each unit framed and sealed as the phone connection sends it) beside the
// encoder library alone on the same I420 pictures with the mirror's settings (goal: at most
// 1.3 times), with p50/p95 per pass, and once more alternated picture by picture (the figure
// to trust on a busy machine). Then driver-to-phone latency by stamp: a driver thread
// writes stamped pictures into the ring at 30 a second, a mirror loop paced as the mirror
// thread is reads, encodes and seals them, and a phone thread opens and decodes them and reads
// each stamp (goal p50 under 100 ms). The latency runs from the driver's write to the moment
// the sealed frames are handed to the connection: the loopback connection and the phone's
// own decoding time (this machine's, not a phone's) are left out.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "features/share/link_capture.hpp"
#include "mw/mirror/capture.hpp"
#include "mw/mirror/h264.hpp"
#include "mw/mirror/link_encoder.hpp"
#include "mw/mirror/openh264_params.hpp"
#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "mw/vcam/frame_ring.hpp"
#include "mw/vcam/h264_decoder.hpp"
#include "mw/virtual_display/display_ring.hpp"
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
  mw::os::CaptureBuffers buffers;  // kept from picture to picture, as the capture thread keeps them
  double cap = 0, enc = 0, lin = 0;  // where a picture's time goes, in ms
  for (auto _ : state) {
    move_to(k % kPositions);
    const auto t0 = std::chrono::steady_clock::now();
    auto frame = mw::mirror::capture_desktop_i420(mw::mirror::tier_max_edge(tier), buffers);
    if (!frame) return state.SkipWithError("no picture");
    const auto t1 = std::chrono::steady_clock::now();
    const auto unit = mw::mirror::encode_access_unit(*encoder, *frame);
    const auto t2 = std::chrono::steady_clock::now();
    if (unit && unit->has_value()) {
      const std::string line = mw::app::encode_frame_line(**unit, static_cast<std::uint64_t>(k) * 33'333);
      bytes += line.size();
      benchmark::DoNotOptimize(line.data());
    }
    const auto t3 = std::chrono::steady_clock::now();
    cap += std::chrono::duration<double, std::milli>(t1 - t0).count();
    enc += std::chrono::duration<double, std::milli>(t2 - t1).count();
    lin += std::chrono::duration<double, std::milli>(t3 - t2).count();
    ++k;
  }
  state.counters["capture_ms"] = benchmark::Counter(cap, benchmark::Counter::kAvgIterations);
  state.counters["encode_ms"] = benchmark::Counter(enc, benchmark::Counter::kAvgIterations);
  state.counters["line_ms"] = benchmark::Counter(lin, benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations());
  state.counters["line_bytes"] = benchmark::Counter(static_cast<double>(bytes), benchmark::Counter::kAvgIterations);
}

// The capture and downscale alone (the stand-in's desktop composition included), to show where
// the share path's time goes; with `i420`, the conversion to I420 too, as the share does it.
void capture_step(benchmark::State& state, bool i420) {
  const auto tier = static_cast<QualityTier>(state.range(0));
  int k = 0;
  mw::os::CaptureBuffers buffers;
  for (auto _ : state) {
    move_to(k++ % kPositions);
    const auto edge = mw::mirror::tier_max_edge(tier);
    benchmark::DoNotOptimize(i420 ? mw::mirror::capture_desktop_i420(edge, buffers).has_value()
                                  : mw::mirror::capture_desktop_scaled(edge, buffers).has_value());
  }
  state.SetItemsProcessed(state.iterations());
}

void capture_only(benchmark::State& state) { capture_step(state, false); }
void capture_i420(benchmark::State& state) { capture_step(state, true); }

// The conversion to the encoder's I420 alone, on the tier's pictures: the share path's step
// between capture and the library.
void convert_only(benchmark::State& state) {
  const auto tier = static_cast<QualityTier>(state.range(0));
  std::vector<mw::mirror::CapturedFrame> frames;
  for (int k = 0; k < kPositions; ++k) frames.push_back(capture_at(k, mw::mirror::tier_max_edge(tier)));
  std::vector<std::uint8_t> i420(std::size_t{frames[0].width} * frames[0].height * 3 / 2);
  int k = 0;
  for (auto _ : state) {
    const auto& f = frames[static_cast<std::size_t>(k++ % kPositions)];
    mw::mirror::bgra_to_i420(f.bgra, f.width, f.height, i420);
    benchmark::DoNotOptimize(i420.data());
  }
  state.SetItemsProcessed(state.iterations());
}

// An encoder library instance with `settings` for w x h pictures in I420, as ours sets it up;
// null when the library cannot make one.
mw::mirror::OpenH264Encoder library_encoder(const mw::mirror::EncoderSettings& settings, std::uint32_t w,
                                            std::uint32_t h) {
  auto encoder = mw::mirror::open_openh264_encoder(mw::mirror::openh264_settings(settings, w, h));
  return encoder ? std::move(*encoder) : nullptr;
}

// One I420 picture of w x h through the library.
int library_encode(ISVCEncoder* encoder, std::vector<std::uint8_t>& i420, std::uint32_t w, std::uint32_t h,
                   long long timestamp) {
  const std::uint8_t* u = i420.data() + std::size_t{w} * h;
  SSourcePicture pic = mw::mirror::openh264_picture(i420.data(), u, u + std::size_t{w} * h / 4, w, h, timestamp);
  SFrameBSInfo info{};
  return encoder->EncodeFrame(&pic, &info);
}

std::vector<std::uint8_t> to_i420(const mw::Bytes& bgra, std::uint32_t w, std::uint32_t h) {
  std::vector<std::uint8_t> i420(std::size_t{w} * h * 3 / 2);
  mw::mirror::bgra_to_i420(bgra, w, h, i420);
  return i420;
}

// The library alone: the same pictures, converted beforehand, the same settings.
void library_alone(benchmark::State& state, QualityTier tier, std::uint32_t max_edge) {
  std::vector<std::vector<std::uint8_t>> pictures;
  std::uint32_t w = 0, h = 0;
  for (int k = 0; k < kPositions; ++k) {
    const auto frame = capture_at(k, max_edge);
    w = frame.width;
    h = frame.height;
    pictures.push_back(to_i420(frame.bgra, w, h));
  }
  const auto encoder = library_encoder(
      mw::mirror::encoder_settings(mw::mirror::tier_bitrate(tier), mw::mirror::tier_frame_rate(tier), true), w, h);
  if (encoder == nullptr) return state.SkipWithError("no encoder");
  int k = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(library_encode(encoder.get(), pictures[static_cast<std::size_t>(k % kPositions)], w, h,
                                            static_cast<long long>(k) * 1000 / mw::mirror::tier_frame_rate(tier)));
    ++k;
  }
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

// ---- the extended display ----------------------------------------------------------------

constexpr std::uint32_t kExtWidth = 1920, kExtHeight = 1080, kExtFps = 30, kExtBitrate = 8'000'000;
using Clock = std::chrono::steady_clock;

// The driver's pictures: the changing desktop with the driver's stamp (1, 2, ...) drawn in.
const std::vector<mw::Bytes>& extended_pictures() {
  static const std::vector<mw::Bytes> pictures = [] {
    std::vector<mw::Bytes> out;
    for (int k = 0; k < kPositions; ++k) {
      auto frame = capture_at(k, kExtWidth);
      mw::tools::draw_frame_stamp_bgra(frame.bgra, static_cast<int>(kExtWidth), static_cast<int>(kExtHeight),
                                       static_cast<std::uint64_t>(k + 1));
      out.push_back(std::move(frame.bgra));
    }
    return out;
  }();
  return pictures;
}

void publish(mw::vcam::FrameRingWriter& writer, const mw::Bytes& picture) {
  writer.publish_with([&](std::uint8_t* back) { std::memcpy(back, picture.data(), picture.size()); });
}

// A picture's units each framed and sealed, as the connection's writer sends them. The number
// of units.
std::size_t seal_units(const std::vector<mw::Bytes>& units, mw::protocol::TransportSender& sender,
                       std::vector<mw::Bytes>& sealed) {
  for (const auto& unit : units) {
    const auto type = unit.empty() ? 0 : unit[0] & 0x1F;
    const auto kind = type == 7   ? mw::protocol::FrameKind::ScreenSps
                      : type == 8 ? mw::protocol::FrameKind::ScreenPps
                                  : mw::protocol::FrameKind::ScreenVideo;
    sealed.push_back(mw::protocol::seal_frame(sender, mw::protocol::encode_frame(kind, unit)));
  }
  return units.size();
}

// One extended-display pass as the mirror thread makes it: the ring's newest picture, unless
// it is the one of `last_sequence`, converted in place into the encoder's input, encoded when
// the ring's re-check passed, its units sealed. The number of units.
std::size_t mirror_pass(const mw::virtual_display::FrameRingReader& ring, mw::mirror::H264Encoder& encoder,
                        mw::protocol::TransportSender& sender, std::vector<mw::Bytes>& sealed,
                        std::optional<std::uint64_t>& last_sequence) {
  bool loaded = false;
  const auto frame = mw::virtual_display::read_display_frame_with(ring, [&](const mw::vcam::RingFrameView& f) {
    loaded = f.header.sequence != last_sequence &&
             mw::mirror::load_picture(encoder, f.pixels, f.header.width & ~1u, f.header.height & ~1u, f.header.stride);
  });
  if (!frame || frame->sequence == last_sequence) return 0;
  last_sequence = frame->sequence;
  return loaded ? seal_units(mw::mirror::encode_loaded(encoder), sender, sealed) : 0;
}

mw::protocol::TransportKey bench_key() {
  mw::protocol::TransportKey key{};
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return key;
}

std::map<std::string, std::vector<double>> g_pass_ms;  // per benchmark, every timed pass

void record_pass(benchmark::State& state, const char* name, Clock::time_point started) {
  const double s = std::chrono::duration<double>(Clock::now() - started).count();
  state.SetIterationTime(s);
  g_pass_ms[name].push_back(s * 1000);
}

void extended_pass(benchmark::State& state) {
  const auto& pictures = extended_pictures();
  auto writer = mw::vcam::create_frame_ring_at(mw::virtual_display::display_ring_path().value_or(""), kExtWidth, kExtHeight,
                                               kExtFps);
  if (!writer) return state.SkipWithError(writer.error().c_str());
  publish(*writer, pictures[0]);
  auto ring = mw::virtual_display::open_display_ring();
  auto encoder = mw::mirror::new_mirror_encoder(kExtBitrate, kExtFps);
  if (!ring || !encoder) return state.SkipWithError("no ring or no encoder");
  auto sender = mw::protocol::new_transport_sender(bench_key());
  std::vector<mw::Bytes> sealed;
  std::optional<std::uint64_t> last_sequence;
  g_pass_ms["extended_pass"].clear();
  std::size_t k = 0;
  for (auto _ : state) {
    publish(*writer, pictures[k++ % pictures.size()]);  // the driver's work, not timed
    sealed.clear();
    const auto started = Clock::now();
    benchmark::DoNotOptimize(mirror_pass(*ring, *encoder, sender, sealed, last_sequence));
    record_pass(state, "extended_pass", started);
  }
  state.SetItemsProcessed(state.iterations());
}

// The library alone on the same pictures, converted beforehand, with the mirror encoder's
// settings and its timestamp of 0.
void extended_library(benchmark::State& state) {
  std::vector<std::vector<std::uint8_t>> i420s;
  for (const auto& p : extended_pictures()) i420s.push_back(to_i420(p, kExtWidth, kExtHeight));
  const auto encoder =
      library_encoder(mw::mirror::encoder_settings(kExtBitrate, kExtFps, false), kExtWidth, kExtHeight);
  if (encoder == nullptr) return state.SkipWithError("no encoder");
  g_pass_ms["extended_library"].clear();
  std::size_t k = 0;
  for (auto _ : state) {
    auto& picture = i420s[k++ % i420s.size()];
    const auto started = Clock::now();
    benchmark::DoNotOptimize(library_encode(encoder.get(), picture, kExtWidth, kExtHeight, 0));
    record_pass(state, "extended_library", started);
  }
  state.SetItemsProcessed(state.iterations());
}

// The pass and the library alone again, alternated picture by picture (each the same picture),
// so that a machine whose load changes during the run weighs on both alike. The times of each,
// in ms.
std::pair<std::vector<double>, std::vector<double>> extended_alternated(int rounds) {
  const auto& pictures = extended_pictures();
  std::vector<std::vector<std::uint8_t>> i420s;
  for (const auto& p : pictures) i420s.push_back(to_i420(p, kExtWidth, kExtHeight));
  auto writer = mw::vcam::create_frame_ring_at(mw::virtual_display::display_ring_path().value_or(""), kExtWidth, kExtHeight,
                                               kExtFps);
  if (!writer) return {};
  publish(*writer, pictures[0]);
  auto ring = mw::virtual_display::open_display_ring();
  auto encoder = mw::mirror::new_mirror_encoder(kExtBitrate, kExtFps);
  const auto library =
      library_encoder(mw::mirror::encoder_settings(kExtBitrate, kExtFps, false), kExtWidth, kExtHeight);
  if (!ring || !encoder || library == nullptr) return {};
  auto sender = mw::protocol::new_transport_sender(bench_key());
  std::vector<mw::Bytes> sealed;
  std::optional<std::uint64_t> last_sequence;
  std::vector<double> pass, alone;
  for (int k = 0; k < rounds; ++k) {
    const std::size_t n = static_cast<std::size_t>(k) % pictures.size();
    publish(*writer, pictures[n]);
    sealed.clear();
    auto started = Clock::now();
    benchmark::DoNotOptimize(mirror_pass(*ring, *encoder, sender, sealed, last_sequence));
    pass.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
    started = Clock::now();
    benchmark::DoNotOptimize(library_encode(library.get(), i420s[n], kExtWidth, kExtHeight, 0));
    alone.push_back(std::chrono::duration<double, std::milli>(Clock::now() - started).count());
  }
  return {pass, alone};
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5))];
}

// Driver → ring → mirror pass → sealed frames → phone: open, decode, read the stamp. Three
// threads as in the real chain; the latency of each stamp the phone decodes, in ms.
struct LatencyResult {
  std::vector<double> ms;
  std::size_t written = 0;
};

LatencyResult extended_latency(std::chrono::seconds run) {
  const auto& pictures = extended_pictures();
  auto writer = mw::vcam::create_frame_ring_at(mw::virtual_display::display_ring_path().value_or(""), kExtWidth, kExtHeight,
                                               kExtFps);
  if (!writer) return {};
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<std::pair<Clock::time_point, mw::Bytes>> wire;  // handed over at, sealed frame
  std::vector<Clock::time_point> written_at(1, Clock::time_point{});
  bool done = false;
  LatencyResult result;

  std::thread phone([&] {
    auto decoder = mw::vcam::new_h264_decoder();
    auto receiver = mw::protocol::new_transport_receiver(bench_key());
    mw::protocol::FrameDecoder frames;
    for (;;) {
      std::unique_lock lock(mutex);
      wake.wait(lock, [&] { return done || !wire.empty(); });
      if (wire.empty()) return;
      auto [sent_at, bytes] = std::move(wire.front());
      wire.pop_front();
      lock.unlock();
      for (auto& frame : mw::protocol::decode_frames(frames, bytes)) {
        auto plain = mw::protocol::open_payload(receiver, frame.payload, static_cast<std::uint8_t>(frame.kind));
        if (!plain || !decoder) continue;
        auto picture = mw::vcam::decode_nal(*decoder, *plain);
        if (!picture) continue;
        const std::span<const std::uint8_t> bgra(reinterpret_cast<const std::uint8_t*>(picture->pixels.data()),
                                                 picture->pixels.size() * 4);
        const auto stamp = mw::tools::read_frame_stamp(bgra, static_cast<int>(picture->width),
                                                       static_cast<int>(picture->height));
        std::lock_guard g(mutex);
        if (stamp && *stamp < written_at.size())
          result.ms.push_back(std::chrono::duration<double, std::milli>(sent_at - written_at[*stamp]).count());
      }
    }
  });

  std::thread mirror([&] {
    std::optional<mw::virtual_display::FrameRingReader> ring;
    auto encoder = mw::mirror::new_mirror_encoder(kExtBitrate, kExtFps);
    auto sender = mw::protocol::new_transport_sender(bench_key());
    std::optional<std::uint64_t> last_sequence;
    std::vector<mw::Bytes> sealed;
    for (;;) {
      const auto pass_start = Clock::now();
      {
        std::lock_guard lock(mutex);
        if (done) return;
      }
      if (!ring) ring = mw::virtual_display::open_display_ring();
      if (ring && encoder) {
        sealed.clear();
        if (mirror_pass(*ring, *encoder, sender, sealed, last_sequence) > 0) {
          const auto now = Clock::now();
          std::lock_guard lock(mutex);
          for (auto& s : sealed) wire.emplace_back(now, std::move(s));
          wake.notify_all();
        }
      }
      // Paced as the mirror thread: one pass per frame interval at most.
      std::this_thread::sleep_until(pass_start + std::chrono::microseconds(1'000'000 / kExtFps));
    }
  });

  // The driver: a stamped picture every 1/30 s.
  const auto start = Clock::now();
  auto next = start;
  for (std::size_t n = 1; Clock::now() - start < run; ++n) {
    {
      std::lock_guard lock(mutex);
      written_at.push_back(Clock::now());
    }
    // The stamp counts every write, past the 60 pictures' own.
    writer->publish_with([&](std::uint8_t* back) {
      const auto& picture = pictures[(n - 1) % pictures.size()];
      std::memcpy(back, picture.data(), picture.size());
      mw::tools::draw_frame_stamp_bgra({back, picture.size()}, static_cast<int>(kExtWidth),
                                       static_cast<int>(kExtHeight), n);
    });
    ++result.written;
    next += std::chrono::microseconds(1'000'000 / kExtFps);
    std::this_thread::sleep_until(next);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  {
    std::lock_guard lock(mutex);
    done = true;
  }
  wake.notify_all();
  mirror.join();
  phone.join();
  return result;
}

const char* tier_name(int tier) { return tier == 0 ? "clear" : tier == 1 ? "auto" : "smooth"; }

}  // namespace

BENCHMARK(share_path)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(capture_only)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(capture_i420)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(convert_only)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(library)->DenseRange(0, 2)->ArgName("tier")->Unit(benchmark::kMillisecond);
BENCHMARK(link_encoder_1080p)->Unit(benchmark::kMillisecond);
BENCHMARK(extended_pass)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(extended_library)->UseManualTime()->Unit(benchmark::kMillisecond);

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
  const auto& pass = g_pass_ms["extended_pass"];
  const auto& alone = g_pass_ms["extended_library"];
  if (!pass.empty() && !alone.empty()) {
    std::printf("extended pass 1920x1080: p50 %.2f ms, p95 %.2f ms; library alone p50 %.2f ms, p95 %.2f ms\n",
                percentile(pass, 0.5), percentile(pass, 0.95), percentile(alone, 0.5), percentile(alone, 0.95));
    const auto ours = reporter.time.find("extended_pass"), base = reporter.time.find("extended_library");
    if (ours != reporter.time.end() && base != reporter.time.end() && base->second > 0)
      std::printf("ratio extended pass / library: %.2f (goal at most 1.30)\n", ours->second / base->second);
    const auto [pass_ms, alone_ms] = extended_alternated(300);
    if (!pass_ms.empty())
      std::printf("extended pass / library, alternated picture by picture (%zu each): p50 %.2f ms / %.2f ms, ratio "
                  "%.2f (goal at most 1.30)\n",
                  pass_ms.size(), percentile(pass_ms, 0.5), percentile(alone_ms, 0.5),
                  percentile(pass_ms, 0.5) / percentile(alone_ms, 0.5));
    const auto latency = extended_latency(std::chrono::seconds(5));
    std::printf("driver-to-phone latency by stamp (to the connection): p50 %.1f ms, p95 %.1f ms, %zu of %zu "
                "pictures seen (goal p50 under 100 ms)\n",
                percentile(latency.ms, 0.5), percentile(latency.ms, 0.95), latency.ms.size(), latency.written);
  }
  return 0;
}
