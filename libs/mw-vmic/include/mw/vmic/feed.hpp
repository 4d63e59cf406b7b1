// The phone's microphone into the virtual microphone: finds the driver's capture device and
// runs the thread "mw-vmic-ring", which moves the player's tap into the microphone ring.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <thread>

#include "mw/audio/sample_queue.hpp"
#include "mw/vmic/writer.hpp"

namespace mw::vmic {

// The ring as the feed makes it: 48 kHz mono, 4 seconds.
inline constexpr std::uint32_t kFeedSampleRate = 48000;
inline constexpr std::uint32_t kFeedChannels = 1;
inline constexpr std::uint32_t kFeedCapacity = 384000;
// At most 100 ms per chunk.
inline constexpr std::size_t kFeedChunkSamples = 4800;

// True when a capture device is named "Myrtlewave Microphone" (ASCII case ignored, blanks
// around it trimmed).
bool find_virtual_mic_endpoint();

// The running feed. Destroying it stops the thread (within one 5 ms sleep or one chunk) and
// waits for it; the thread closes the ring on its way out.
class MicRingFeed {
 public:
  MicRingFeed(MicRingFeed&&) noexcept = default;
  MicRingFeed& operator=(MicRingFeed&&) noexcept;
  ~MicRingFeed();

 private:
  friend std::optional<MicRingFeed> start_mic_ring_feed(audio::SharedSampleQueue tap);
  MicRingFeed(std::shared_ptr<std::atomic<bool>> stop, std::thread thread)
      : stop_(std::move(stop)), thread_(std::move(thread)) {}
  void stop();
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Creates the ring and starts the thread; nothing when either fails (the reason is not kept).
std::optional<MicRingFeed> start_mic_ring_feed(audio::SharedSampleQueue tap);

// One pass of the thread: moves up to one chunk from the tap into the ring. False when the
// tap was empty.
bool feed_one_chunk(audio::SampleQueue& tap, MicRingWriter& writer, std::vector<std::int16_t>& scratch);

}  // namespace mw::vmic
