#include "mw/audio/decoder.hpp"

#include <opus/opus.h>


namespace mw::audio {

struct OpusDecoder::Handle {
  ::OpusDecoder* decoder;
};

OpusDecoder::OpusDecoder(Handle* handle, int channels)
    : handle_(handle), channels_(channels), buffer_(kMaxOpusFrameSamples * static_cast<std::size_t>(channels)) {}

void OpusDecoder::HandleDeleter::operator()(Handle* handle) const {
  opus_decoder_destroy(handle->decoder);
  delete handle;
}

std::expected<OpusDecoder, std::string> make_opus_decoder(std::uint32_t sample_rate, int channels) {
  int error = OPUS_OK;
  ::OpusDecoder* d = opus_decoder_create(static_cast<opus_int32>(sample_rate), channels, &error);
  if (!d || error != OPUS_OK) {
    if (d) opus_decoder_destroy(d);
    return std::unexpected(std::string(opus_strerror(error)));
  }
  return OpusDecoder(new OpusDecoder::Handle{d}, channels);
}

std::vector<std::int16_t> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
  if (!handle_ || packet.empty()) return {};
  const int n = opus_decode(handle_->decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                            buffer_.data(), static_cast<int>(kMaxOpusFrameSamples), 0);
  if (n <= 0) return {};
  return {buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n) * channels_};
}

std::vector<std::int16_t> pcm16_samples(std::span<const std::uint8_t> payload) {
  std::vector<std::int16_t> out(payload.size() / 2);
  for (std::size_t i = 0; i < out.size(); ++i) {
    out[i] = static_cast<std::int16_t>(payload[2 * i] | (payload[2 * i + 1] << 8));
  }
  return out;
}

}  // namespace mw::audio
