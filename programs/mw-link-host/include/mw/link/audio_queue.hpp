// Per-viewer audio queues: each Opus packet from the main program is numbered and stamped per
// viewer and queued (at most 8, the oldest giving way) for that viewer's writer task.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "mw/base/bytes.hpp"
#include "mw/base/channel.hpp"
#include "mw/link/rtp_h264.hpp"

namespace mw::link {

inline constexpr std::size_t kAudioQueueLimit = 8;
inline constexpr std::uint32_t kAudioClockRate = 48000;

class ViewerAudio {
 public:
  ViewerAudio(std::uint32_t ssrc, std::uint8_t payload_type, std::uint32_t first_sequence,
              std::uint32_t first_timestamp);

  // Numbers and stamps the packet, queues it (dropping the oldest when 8 wait) and wakes the
  // writer.
  void offer(const std::shared_ptr<const Bytes>& opus, std::uint32_t step);

  // The oldest waiting packet, if any.
  std::optional<RtpPacket> pop();
  std::size_t queued() const;

  // Marks the record closed and wakes the writer, which ends once the queue is empty.
  void close();
  bool closed() const { return closed_.load(); }

  // Woken after each queued packet and on close; a wake-up nobody waited for is kept.
  mw::Notify& wake() { return wake_; }

  std::uint32_t ssrc() const { return ssrc_; }
  std::uint8_t payload_type() const { return payload_type_; }

  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> not_ready{0};

 private:
  mw::Notify wake_;
  mutable std::mutex mutex_;
  std::deque<RtpPacket> queue_;
  std::uint32_t ssrc_;
  std::uint8_t payload_type_;
  std::atomic<std::uint32_t> next_sequence_;
  std::atomic<std::uint32_t> next_timestamp_;
  std::atomic<bool> closed_{false};
};

// Random starting sequence number and timestamp.
std::shared_ptr<ViewerAudio> new_viewer_audio(std::uint32_t ssrc, std::uint8_t payload_type);

// The room's audio map: viewer id to queue, ascending ids, under one mutex.
struct AudioMap {
  std::mutex mutex;
  std::map<std::uint64_t, std::shared_ptr<ViewerAudio>> viewers;
};

// 48 kHz samples of a duration (128-bit intermediate, low 32 bits), at least 1.
std::uint32_t audio_timestamp_step(std::uint64_t duration_micros);

void fan_out_audio(AudioMap& room, const std::shared_ptr<const Bytes>& opus,
                   std::uint64_t duration_micros);
// "viewers=2 [3, 12]"
std::string audio_listeners_text(AudioMap& room);
std::uint64_t audio_dropped_total(AudioMap& room);

}  // namespace mw::link
