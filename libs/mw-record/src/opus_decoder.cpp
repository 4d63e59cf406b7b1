#include <opus/opus.h>

#include <utility>

#include "mw/record/recorder.hpp"

namespace mw::record {

struct OpusDecoder::Handle {
  ::OpusDecoder* decoder;
};

OpusDecoder::OpusDecoder(Handle* handle, int channels) : handle_(handle), channels_(channels) {}
OpusDecoder::OpusDecoder(OpusDecoder&& o) noexcept
    : handle_(std::exchange(o.handle_, nullptr)), channels_(o.channels_) {}
OpusDecoder& OpusDecoder::operator=(OpusDecoder&& o) noexcept {
  if (this != &o) {
    this->~OpusDecoder();
    handle_ = std::exchange(o.handle_, nullptr);
    channels_ = o.channels_;
  }
  return *this;
}
OpusDecoder::~OpusDecoder() {
  if (handle_) {
    opus_decoder_destroy(handle_->decoder);
    delete handle_;
    handle_ = nullptr;
  }
}

std::expected<OpusDecoder, std::string> make_opus_decoder(std::uint32_t sample_rate, int channels) {
  int error = OPUS_OK;
  ::OpusDecoder* d = opus_decoder_create(static_cast<opus_int32>(sample_rate), channels, &error);
  if (!d || error != OPUS_OK) return std::unexpected(std::string(opus_strerror(error)));
  return OpusDecoder(new OpusDecoder::Handle{d}, channels);
}

std::vector<std::int16_t> OpusDecoder::decode(std::span<const std::uint8_t> packet) {
  if (!handle_ || packet.empty()) return {};
  // 120 ms at 48 kHz is the longest packet Opus allows.
  std::vector<std::int16_t> pcm(5760 * static_cast<std::size_t>(channels_));
  const int n = opus_decode(handle_->decoder, packet.data(), static_cast<opus_int32>(packet.size()),
                            pcm.data(), 5760, 0);
  if (n <= 0) return {};
  pcm.resize(static_cast<std::size_t>(n) * channels_);
  return pcm;
}

}  // namespace mw::record
