// A bounded, shared FIFO of mono 16-bit samples between the player, the output device's
// callback and the microphone feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace mw::audio {

// Two seconds at 48 kHz: bounds memory and the delay a slow consumer can build up.
inline constexpr std::size_t kSampleQueueLimit = 96000;

// What a drop took out of a queue: samples, and the pushes they belonged to (one partly played
// counts).
struct DroppedAudio {
  std::size_t samples = 0;
  std::size_t packets = 0;
};

class SampleQueue {
 public:
  SampleQueue() : ring_(kSampleQueueLimit) {}
  // Appends in order; when more than the limit would be held, the oldest samples go first.
  // Each push is one packet: its end is a place where a drop may cut.
  void push(std::span<const std::int16_t> samples);
  // Exactly dest.size() samples: queued ones first (removed), zeros once the queue runs dry.
  void pull(std::span<std::int16_t> dest);
  std::size_t size() const;
  // Drops the oldest samples up to the first packet end after which at most `keep` remain, so
  // that what plays next starts where a packet started; nothing when `keep` or fewer are held.
  DroppedAudio drop_oldest(std::size_t keep);

 private:
  // Forgets packet ends the output has already played past.
  void forget_played_ends();

  mutable std::mutex mutex_;
  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t count_ = 0;
  // Counted in samples ever pushed: the oldest held sample is number pushed_ - count_. Only
  // pushes and drops touch the ends, so the output's pulls stay a copy under the lock.
  std::uint64_t pushed_ = 0;
  std::deque<std::uint64_t> packet_ends_;
};

using SharedSampleQueue = std::shared_ptr<SampleQueue>;

inline SharedSampleQueue new_sample_queue() { return std::make_shared<SampleQueue>(); }
inline void sample_queue_push(SampleQueue& q, std::span<const std::int16_t> s) { q.push(s); }
inline void sample_queue_pull(SampleQueue& q, std::span<std::int16_t> dest) { q.pull(dest); }
inline std::size_t sample_queue_len(const SampleQueue& q) { return q.size(); }

}  // namespace mw::audio
