// The one Opus decoder wrapper: the phone's microphone player and the recordings decode with it.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace mw::audio {

// 120 ms at 48 kHz: the longest packet Opus allows, per channel.
inline constexpr std::size_t kMaxOpusFrameSamples = 5760;

// One decoder with its decode buffer; keeps its state from packet to packet. Move-only.
class OpusDecoder {
 public:
  OpusDecoder(OpusDecoder&&) noexcept = default;
  OpusDecoder& operator=(OpusDecoder&&) noexcept = default;
  OpusDecoder(const OpusDecoder&) = delete;
  OpusDecoder& operator=(const OpusDecoder&) = delete;
  ~OpusDecoder() = default;

  // Samples of one packet, interleaved; empty for an empty packet or one that fails to decode.
  std::vector<std::int16_t> decode(std::span<const std::uint8_t> packet);
  int channels() const { return channels_; }

 private:
  friend std::expected<OpusDecoder, std::string> make_opus_decoder(std::uint32_t, int);
  struct Handle;
  struct HandleDeleter {
    void operator()(Handle* handle) const;
  };
  explicit OpusDecoder(Handle* handle, int channels);
  // Owned, so that a move leaves the other decoder empty and an assignment releases the old
  // decoder once.
  std::unique_ptr<Handle, HandleDeleter> handle_;
  int channels_ = 1;
  std::vector<std::int16_t> buffer_;
};

// Fails with libopus's own text.
std::expected<OpusDecoder, std::string> make_opus_decoder(std::uint32_t sample_rate = 48000,
                                                          int channels = 1);

inline std::vector<std::int16_t> decode_opus_packet(OpusDecoder& decoder,
                                                    std::span<const std::uint8_t> data) {
  return decoder.decode(data);
}

// A raw payload as little-endian signed 16-bit samples; a trailing odd byte is ignored.
std::vector<std::int16_t> pcm16_samples(std::span<const std::uint8_t> payload);

}  // namespace mw::audio
