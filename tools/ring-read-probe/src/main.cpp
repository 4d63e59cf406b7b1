// ring-read-probe: reads the newest picture of a frame ring and scales it to another size, as
// the camera source does for each sample, COUNT times, and prints the median and mean time.
//
//   ring-read-probe PATH WIDTH HEIGHT COUNT
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "mw/vcam/frame_ring.hpp"

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: ring-read-probe PATH WIDTH HEIGHT COUNT\n");
    return 2;
  }
  const auto dw = static_cast<std::uint32_t>(std::stoul(argv[2]));
  const auto dh = static_cast<std::uint32_t>(std::stoul(argv[3]));
  const auto count = std::stoul(argv[4]);
  auto ring = mw::vcam::open_frame_ring_at(argv[1]);
  if (!ring) {
    std::fprintf(stderr, "ring-read-probe: cannot open %s\n", argv[1]);
    return 1;
  }
  std::vector<double> times;
  for (unsigned long i = 0; i < count; ++i) {
    const auto start = std::chrono::steady_clock::now();
    auto frame = mw::vcam::read_ring_frame(*ring);
    if (!frame) continue;
    auto scaled = mw::vcam::scale_bgra(frame->pixels, frame->width, frame->height, dw, dh);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    if (scaled.empty()) return 1;
  }
  if (times.empty()) {
    std::fprintf(stderr, "ring-read-probe: no picture in the ring\n");
    return 1;
  }
  std::sort(times.begin(), times.end());
  double sum = 0;
  for (double t : times) sum += t;
  std::printf("ring-read-probe: %zu samples, median %.3f ms, mean %.3f ms\n", times.size(),
              times[times.size() / 2], sum / static_cast<double>(times.size()));
  return 0;
}
