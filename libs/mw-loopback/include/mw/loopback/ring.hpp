// The last half second of captured sound as 48 kHz stereo 16-bit frames, between the capture
// thread (the only writer) and the capture's owner (the only reader), without a lock.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace mw::loopback {

inline constexpr std::uint64_t kRingFrames = 24000;  // 0.5 s at 48 kHz
inline constexpr std::size_t kChunkFrames = 960;     // 20 ms

// 20 ms of sound with its level.
struct LoopbackChunk {
  std::vector<std::uint8_t> pcm;  // 3840 bytes: 960 frames, left before right, little-endian
  double rms = 0;                 // on the 16-bit scale
  std::int32_t peak = 0;          // -32768 counts as 32768
};

class LoopbackRing {
 public:
  LoopbackRing() : frames_(kRingFrames * 2, 0) {}

  // A packet of interleaved stereo samples, stored whole or, when it does not fit beside the
  // frames waiting, not at all (its frames are counted as dropped).
  void push_frames(std::span<const std::int16_t> stereo);
  // The oldest 960 frames when at least that many wait.
  std::optional<LoopbackChunk> pop_chunk();

  std::uint64_t waiting() const;
  std::uint64_t dropped() const { return dropped_.load(std::memory_order_relaxed); }
  // Only while no writer runs.
  void reset();

 private:
  // Calls fill(destination, first frame of the packet, frame count) twice: up to the end of
  // the storage, then from its start (possibly no frames).
  template <class Fill>
  void store(std::uint64_t frames, Fill fill);
  std::vector<std::int16_t> frames_;
  std::atomic<std::uint64_t> write_{0};
  std::atomic<std::uint64_t> read_{0};
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace mw::loopback
