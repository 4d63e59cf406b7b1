// The player of the phone's microphone: decodes each packet to 48 kHz mono, meters it, copies
// it to the optional microphone tap and queues it, converted to the device rate, for output.
#pragma once

#include <atomic>
#include <cstdint>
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
};

// Never fails: without an output the player meters and taps only ("metering only" line).
AudioPlayer start_audio_player(OutputHost& host, const std::optional<std::string>& device,
                               AudioLineSink lines = stderr_line_sink());
void push_audio_packet(AudioPlayer& player, const protocol::AudioPacket& packet);
float playback_level(const AudioPlayer& player);

// Root mean square of the samples over 32768 (1 exactly for a packet of -32768).
float packet_level(std::span<const std::int16_t> samples);

}  // namespace mw::audio
