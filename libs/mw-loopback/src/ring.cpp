#include "mw/loopback/ring.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace mw::loopback {

std::uint64_t LoopbackRing::waiting() const {
  const std::uint64_t w = write_.load(std::memory_order_acquire);
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  return w > r ? w - r : 0;
}

template <class Fill>
void LoopbackRing::store(std::uint64_t n, Fill fill) {
  const std::uint64_t w = write_.load(std::memory_order_relaxed);
  const std::uint64_t r = read_.load(std::memory_order_acquire);
  const std::uint64_t waiting = w > r ? w - r : 0;
  if (n == 0) return;
  if (n + waiting > kRingFrames) {
    dropped_.fetch_add(n, std::memory_order_relaxed);
    return;
  }
  const std::uint64_t start = w % kRingFrames;
  const std::uint64_t first = std::min(n, kRingFrames - start);
  fill(frames_.data() + start * 2, 0, first);
  fill(frames_.data(), first, n - first);
  // The frames before the position that covers them.
  write_.store(w + n, std::memory_order_release);
}

void LoopbackRing::push_frames(std::span<const std::int16_t> stereo) {
  store(stereo.size() / 2, [&](std::int16_t* dst, std::uint64_t from, std::uint64_t count) {
    std::memcpy(dst, stereo.data() + from * 2, count * 2 * sizeof(std::int16_t));
  });
}

std::optional<LoopbackChunk> LoopbackRing::pop_chunk() {
  const std::uint64_t r = read_.load(std::memory_order_relaxed);
  const std::uint64_t w = write_.load(std::memory_order_acquire);
  if (w < r || w - r < kChunkFrames) return std::nullopt;
  LoopbackChunk chunk;
  chunk.pcm.resize(kChunkFrames * 4);
  const std::uint64_t start = r % kRingFrames;
  const std::uint64_t first = std::min<std::uint64_t>(kChunkFrames, kRingFrames - start);
  std::memcpy(chunk.pcm.data(), frames_.data() + start * 2, first * 4);
  std::memcpy(chunk.pcm.data() + first * 4, frames_.data(), (kChunkFrames - first) * 4);
  read_.store(r + kChunkFrames, std::memory_order_release);

  double sum = 0;
  std::int32_t peak = 0;
  for (std::size_t i = 0; i < kChunkFrames * 2; ++i) {
    std::int16_t s;
    std::memcpy(&s, chunk.pcm.data() + i * 2, 2);
    sum += static_cast<double>(s) * s;
    peak = std::max(peak, std::abs(static_cast<std::int32_t>(s)));
  }
  chunk.rms = std::sqrt(sum / static_cast<double>(kChunkFrames * 2));
  chunk.peak = peak;
  return chunk;
}

void LoopbackRing::reset() {
  write_.store(0, std::memory_order_relaxed);
  read_.store(0, std::memory_order_relaxed);
  dropped_.store(0, std::memory_order_relaxed);
}

}  // namespace mw::loopback
