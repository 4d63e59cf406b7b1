#include "mw/audio/encoder.hpp"

#include <opus/opus.h>

namespace mw::audio {

void OpusEncoder::Deleter::operator()(void* encoder) const { opus_encoder_destroy(static_cast<::OpusEncoder*>(encoder)); }

std::expected<OpusEncoder, std::string> make_opus_encoder(std::uint32_t sample_rate, int channels, int application,
                                                          std::size_t max_packet) {
  int error = OPUS_OK;
  ::OpusEncoder* e = opus_encoder_create(static_cast<opus_int32>(sample_rate), channels, application, &error);
  if (!e || error != OPUS_OK) {
    if (e) opus_encoder_destroy(e);
    return std::unexpected(std::string(opus_strerror(error)));
  }
  return OpusEncoder(e, channels, max_packet);
}

bool OpusEncoder::set_bitrate(std::int32_t bits_per_second) {
  return opus_encoder_ctl(static_cast<::OpusEncoder*>(encoder_.get()), OPUS_SET_BITRATE(bits_per_second)) == OPUS_OK;
}

std::vector<std::uint8_t> OpusEncoder::encode(std::span<const float> frame) {
  const int n = opus_encode_float(static_cast<::OpusEncoder*>(encoder_.get()), frame.data(),
                                  static_cast<int>(frame.size()) / channels_, packet_.data(),
                                  static_cast<opus_int32>(packet_.size()));
  if (n <= 0) return {};
  return {packet_.begin(), packet_.begin() + n};
}

}  // namespace mw::audio
