// A bounded, shared FIFO of mono 16-bit samples between the player, the output device's
// callback and the microphone feed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace mw::audio {

// Two seconds at 48 kHz: bounds memory and the delay a slow consumer can build up.
inline constexpr std::size_t kSampleQueueLimit = 96000;

class SampleQueue {
 public:
  SampleQueue() : ring_(kSampleQueueLimit) {}
  // Appends in order; when more than the limit would be held, the oldest samples go first.
  void push(std::span<const std::int16_t> samples);
  // Exactly dest.size() samples: queued ones first (removed), zeros once the queue runs dry.
  void pull(std::span<std::int16_t> dest);
  std::size_t size() const;

 private:
  mutable std::mutex mutex_;
  std::vector<std::int16_t> ring_;
  std::size_t head_ = 0;  // index of the oldest sample
  std::size_t count_ = 0;
};

using SharedSampleQueue = std::shared_ptr<SampleQueue>;

inline SharedSampleQueue new_sample_queue() { return std::make_shared<SampleQueue>(); }
inline void sample_queue_push(SampleQueue& q, std::span<const std::int16_t> s) { q.push(s); }
inline void sample_queue_pull(SampleQueue& q, std::span<std::int16_t> dest) { q.pull(dest); }
inline std::size_t sample_queue_len(const SampleQueue& q) { return q.size(); }

}  // namespace mw::audio
