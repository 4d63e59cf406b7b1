// An Opus encoder for the PC's own sound (float frames in, one packet out), beside the one
// decoder wrapper.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mw::audio {

class OpusEncoder {
 public:
  // One frame of interleaved float samples (±1.0 full scale) to one packet of at most
  // `max_packet` bytes; empty when libopus refuses the frame.
  std::vector<std::uint8_t> encode(std::span<const float> frame);
  bool set_bitrate(std::int32_t bits_per_second);

 private:
  friend std::expected<OpusEncoder, std::string> make_opus_encoder(std::uint32_t, int, int, std::size_t);
  struct Deleter {
    void operator()(void* encoder) const;
  };
  OpusEncoder(void* encoder, int channels, std::size_t max_packet)
      : encoder_(encoder), channels_(channels), packet_(max_packet) {}
  std::unique_ptr<void, Deleter> encoder_;
  int channels_ = 1;
  std::vector<std::uint8_t> packet_;
};

// `application` is libopus's number (2049: general audio). Fails with libopus's own text.
std::expected<OpusEncoder, std::string> make_opus_encoder(std::uint32_t sample_rate, int channels, int application,
                                                          std::size_t max_packet);

}  // namespace mw::audio
