// The player of the phone's microphone: decodes each packet to 48 kHz mono, meters it, copies
// it to the optional microphone tap and queues it, converted to the device rate, for output.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "mw/audio/decoder.hpp"
#include "mw/audio/output.hpp"
#include "mw/audio/sample_queue.hpp"
#include "mw/protocol/media_messages.hpp"

namespace mw::audio {

// Linear interpolation from 48 kHz to the device rate, one input sample behind, with its
// position and last sample carried across packets so that packet joins are seamless.
struct Resampler {
  double step = 1.0;  // 48000 / device rate
  double position = 0.0;
  double last_sample = 0.0;

  static Resampler for_rate(std::uint32_t output_rate);
  // Appends the converted samples to `out`.
  void convert(std::span<const std::int16_t> in, std::vector<std::int16_t>& out);
};

class LevelCell {
 public:
  void store(float v) {
    std::lock_guard lock(mutex_);
    value_ = v;
  }
  float load() const {
    std::lock_guard lock(mutex_);
    return value_;
  }

 private:
  mutable std::mutex mutex_;
  float value_ = 0.0f;
};

// The playback queue feeds the device in real time, so every sample standing in it is delay
// that never drains by itself: a stalled output or a burst of late packets leaves a backlog
// behind, and an output clock slower than the phone's grows one without end. The least the queue
// held before a push, over a window of pushed audio, is that standing backlog (jitter only
// lowers it for a moment). When that is more than `margin` over `target`, the oldest audio goes,
// cut at a packet end, until at most `target` stands. Dropping rather than stretching: half a
// second left by a stall has to go within a second, far faster than a resampler can take it
// out unheard, and a cut at a packet end sounds like one lost packet.
struct BacklogBound {
  std::chrono::microseconds target{10'000};
  std::chrono::microseconds margin{5'000};
  std::chrono::microseconds window{500'000};
};

struct BacklogState {
  std::size_t least = std::numeric_limits<std::size_t>::max();  // over the window so far
  std::size_t window_pushed = 0;                                 // samples pushed in it
  std::uint64_t dropped_packets = 0;
  std::uint64_t dropped_samples = 0;  // at the output rate
};

struct AudioPlayer {
  std::optional<Resampler> resampler;
  std::optional<OpusDecoder> opus_decoder;
  std::unique_ptr<OutputStream> stream;
  SharedSampleQueue queue = new_sample_queue();
  std::shared_ptr<LevelCell> level = std::make_shared<LevelCell>();
  std::shared_ptr<std::atomic<bool>> muted = std::make_shared<std::atomic<bool>>(false);
  SharedSampleQueue tap;
  std::uint32_t output_rate = 48000;
  // Scratch for the converted samples, kept to avoid an allocation per packet.
  std::vector<std::int16_t> converted;
  // Bounds the playback queue's backlog while a stream drains it; without one the queue only
  // keeps its own limit.
  BacklogBound bound;
  BacklogState backlog;
};

// Never fails: without an output the player meters and taps only ("metering only" line).
AudioPlayer start_audio_player(OutputHost& host, const std::optional<std::string>& device,
                               AudioLineSink lines = stderr_line_sink());
void push_audio_packet(AudioPlayer& player, const protocol::AudioPacket& packet);
float playback_level(const AudioPlayer& player);
// Audio dropped to bound the backlog so far, in milliseconds of the output.
std::uint64_t dropped_milliseconds(const AudioPlayer& player);

// Root mean square of the samples over 32768 (1 exactly for a packet of -32768).
float packet_level(std::span<const std::int16_t> samples);

}  // namespace mw::audio
