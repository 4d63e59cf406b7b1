// ring-writer: publishes grey pictures carrying a frame stamp (1, 2, 3, ...) into a frame ring.
//
//   ring-writer PATH WIDTH HEIGHT FPS SECONDS
//
// The ring is created (or reused) at PATH; one picture goes out every 1/FPS s for SECONDS.
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "mw/tools/frame_stamp.hpp"
#include "mw/vcam/frame_ring.hpp"

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: ring-writer PATH WIDTH HEIGHT FPS SECONDS\n");
    return 2;
  }
  std::uint32_t width = 0, height = 0, fps = 0;
  double seconds = 0;
  try {
    width = static_cast<std::uint32_t>(std::stoul(argv[2]));
    height = static_cast<std::uint32_t>(std::stoul(argv[3]));
    fps = static_cast<std::uint32_t>(std::stoul(argv[4]));
    seconds = std::stod(argv[5]);
  } catch (const std::exception&) {
    std::fprintf(stderr, "ring-writer: bad number\n");
    return 2;
  }
  if (fps == 0) return 2;
  auto ring = mw::vcam::create_frame_ring_at(argv[1], width, height, fps);
  if (!ring) {
    std::fprintf(stderr, "ring-writer: %s\n", ring.error().c_str());
    return 1;
  }
  std::vector<std::uint8_t> picture(ring->picture_bytes(), 128);
  const auto period = std::chrono::duration_cast<std::chrono::steady_clock::duration>(
      std::chrono::duration<double>(1.0 / fps));
  const auto start = std::chrono::steady_clock::now();
  auto next = start;
  for (std::uint64_t number = 1;; ++number) {
    if (std::chrono::steady_clock::now() - start >= std::chrono::duration<double>(seconds)) break;
    mw::tools::draw_frame_stamp_bgra(picture, static_cast<int>(width), static_cast<int>(height),
                                     number);
    if (auto written = mw::vcam::write_ring_frame(*ring, picture); !written) {
      std::fprintf(stderr, "ring-writer: %s\n", written.error().c_str());
      return 1;
    }
    next += period;
    std::this_thread::sleep_until(next);
  }
  return 0;
}
