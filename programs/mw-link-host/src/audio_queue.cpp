#include "mw/link/audio_queue.hpp"

#include <fmt/format.h>

#include <array>
#include <cstring>

#include "mw/win/random.hpp"

namespace mw::link {

ViewerAudio::ViewerAudio(std::uint32_t ssrc, std::uint8_t payload_type,
                         std::uint32_t first_sequence, std::uint32_t first_timestamp)
    : ssrc_(ssrc),
      payload_type_(payload_type),
      next_sequence_(first_sequence),
      next_timestamp_(first_timestamp) {}

void ViewerAudio::offer(const std::shared_ptr<const Bytes>& opus, std::uint32_t step) {
  // Numbering advances for every packet offered, so a packet pushed out of a full queue leaves
  // a gap the viewer sees while the timestamp keeps running with the sound.
  RtpPacket packet;
  packet.header.payload_type = payload_type_;
  packet.header.timestamp = next_timestamp_.fetch_add(step);
  packet.header.sequence = static_cast<std::uint16_t>(next_sequence_.fetch_add(1));
  packet.header.ssrc = ssrc_;
  packet.buffer = opus;
  packet.size = opus ? static_cast<std::uint32_t>(opus->size()) : 0;
  {
    std::lock_guard lock(mutex_);
    if (queue_.size() >= kAudioQueueLimit) {
      queue_.pop_front();
      dropped.fetch_add(1);
    }
    queue_.push_back(std::move(packet));
  }
  wake_.notify_one();
}

std::optional<RtpPacket> ViewerAudio::pop() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return std::nullopt;
  RtpPacket p = std::move(queue_.front());
  queue_.pop_front();
  return p;
}

std::size_t ViewerAudio::queued() const {
  std::lock_guard lock(mutex_);
  return queue_.size();
}

void ViewerAudio::close() {
  closed_.store(true);
  wake_.notify_one();
}

std::shared_ptr<ViewerAudio> new_viewer_audio(std::uint32_t ssrc, std::uint8_t payload_type) {
  std::array<std::uint8_t, 8> random{};
  mw::win::system_random(random);
  std::uint32_t sequence = 0;
  std::uint32_t timestamp = 0;
  std::memcpy(&sequence, random.data(), 4);
  std::memcpy(&timestamp, random.data() + 4, 4);
  return std::make_shared<ViewerAudio>(ssrc, payload_type, sequence, timestamp);
}

std::uint32_t audio_timestamp_step(std::uint64_t duration_micros) {
  const unsigned __int128 samples =
      static_cast<unsigned __int128>(duration_micros) * kAudioClockRate / 1'000'000u;
  const auto step = static_cast<std::uint32_t>(samples);
  return step == 0 ? 1 : step;
}

void fan_out_audio(AudioMap& room, const std::shared_ptr<const Bytes>& opus,
                   std::uint64_t duration_micros) {
  const std::uint32_t step = audio_timestamp_step(duration_micros);
  // The map stays locked for the whole fan-out so no viewer joins or leaves half-way.
  std::lock_guard lock(room.mutex);
  for (auto& [id, audio] : room.viewers) audio->offer(opus, step);
}

std::string audio_listeners_text(AudioMap& room) {
  std::lock_guard lock(room.mutex);
  std::string ids;
  for (const auto& [id, audio] : room.viewers) {
    if (!ids.empty()) ids += ", ";
    ids += fmt::format("{}", id);
  }
  return fmt::format("viewers={} [{}]", room.viewers.size(), ids);
}

std::uint64_t audio_dropped_total(AudioMap& room) {
  std::lock_guard lock(room.mutex);
  std::uint64_t total = 0;
  for (const auto& [id, audio] : room.viewers) total += audio->dropped.load();
  return total;
}

}  // namespace mw::link
