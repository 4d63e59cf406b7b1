// Any mix format bytes, then any packet bytes through the whole conversion: classification,
// decoding, channel mapping, resampling and the 16-bit step must hold for all of them.
#include <cstdlib>

#include "mw/loopback/convert.hpp"
#include "mw/loopback/ring.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < mw::loopback::kWaveFormatExtensibleSize) return 0;
  const mw::loopback::MixFormat format =
      mw::loopback::classify_mix_format({data, mw::loopback::kWaveFormatExtensibleSize});
  // Keep the rate within what a device could report so that a run stays short.
  mw::loopback::MixFormat bounded = format;
  bounded.sample_rate = format.sample_rate % 400000;
  mw::loopback::MixConverter converter(bounded);
  const std::span<const std::uint8_t> packet(data + mw::loopback::kWaveFormatExtensibleSize,
                                             size - mw::loopback::kWaveFormatExtensibleSize);
  auto samples = mw::loopback::decode_samples(packet, format.format, format.channels);
  if (!samples) return 0;
  std::vector<float> stereo;
  converter.convert(*samples, stereo);
  converter.convert(*samples, stereo);
  if (stereo.size() % 2 != 0) std::abort();
  mw::loopback::Pcm16 pcm;
  mw::loopback::to_pcm16(stereo, pcm);
  mw::loopback::LoopbackRing ring;
  ring.push_frames(pcm.samples);
  while (ring.pop_chunk()) {
  }
  return 0;
}
