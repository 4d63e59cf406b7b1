// Fan-out of a 1080p-sized picture stream to several viewers: each picture is packetised once
// and every viewer gets a copy with its own headers, the payload bytes shared. The second
// benchmark also lays every viewer's packets out as they go on the wire, which is what each
// viewer's writer does with its copy.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "mw/link/rtp_h264.hpp"

namespace {

using mw::Bytes;

// One second at 30 pictures a second repeated: a key picture of ~100 KB (SPS, PPS, IDR slice)
// and then pictures of ~20 KB in two slices.
std::vector<Bytes> make_stream() {
  std::mt19937 rng(7);
  auto nal = [&](std::uint8_t header, std::size_t size) {
    Bytes out{0, 0, 0, 1, header};
    for (std::size_t i = 1; i < size; ++i) {
      // No start-code patterns inside a slice: keep every byte non-zero.
      out.push_back(static_cast<std::uint8_t>(rng() % 255 + 1));
    }
    return out;
  };
  std::vector<Bytes> stream;
  for (int i = 0; i < 30; ++i) {
    Bytes au;
    auto append = [&](const Bytes& b) { au.insert(au.end(), b.begin(), b.end()); };
    if (i == 0) {
      append(nal(0x67, 12));
      append(nal(0x68, 4));
      append(nal(0x65, 100'000));
    } else {
      append(nal(0x41, 10'000));
      append(nal(0x41, 10'000));
    }
    stream.push_back(std::move(au));
  }
  return stream;
}

void fan_out(benchmark::State& state, bool to_wire) {
  const auto stream = make_stream();
  const auto viewers = static_cast<std::uint32_t>(state.range(0));
  mw::link::H264Packetizer packetizer(1000);
  mw::link::VideoRtpClock clock;
  std::vector<Bytes> wire(viewers);
  std::uint64_t frame = 0;
  std::uint64_t bytes = 0;
  for (auto _ : state) {
    const Bytes& au = stream[frame % stream.size()];
    const auto ts = clock.timestamp_for(frame * 33'333);
    auto packets = packetizer.packetize(au, ts);
    for (std::uint32_t v = 0; v < viewers; ++v) {
      // With the zero playout-delay extension, as a browser's viewer gets them.
      auto copy = mw::link::rewrite_for_viewer(*packets, ts, 0x1000 + v, 102, 5);
      if (to_wire) {
        for (const auto& p : copy) {
          wire[v].clear();
          p.append_wire(wire[v]);
          benchmark::DoNotOptimize(wire[v].data());
        }
      }
      benchmark::DoNotOptimize(copy.data());
    }
    bytes += au.size();
    ++frame;
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(frame));
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}

void BM_FanOut(benchmark::State& state) { fan_out(state, false); }
void BM_FanOutToWire(benchmark::State& state) { fan_out(state, true); }

BENCHMARK(BM_FanOut)->Arg(1)->Arg(4)->Arg(16);
BENCHMARK(BM_FanOutToWire)->Arg(1)->Arg(4)->Arg(16);

}  // namespace

BENCHMARK_MAIN();
