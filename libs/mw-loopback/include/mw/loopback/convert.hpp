// The output device's mix format, and its packets turned into 48 kHz stereo 16-bit frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace mw::loopback {

enum class SampleFormat : std::uint8_t { F32, I16, I24, I32 };
std::string_view sample_format_name(SampleFormat format);
std::size_t bytes_per_sample(SampleFormat format);

struct MixFormat {
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  SampleFormat format = SampleFormat::F32;
  bool operator==(const MixFormat&) const = default;
};

inline constexpr std::uint16_t kWaveFormatPcm = 1;
inline constexpr std::uint16_t kWaveFormatIeeeFloat = 3;
inline constexpr std::uint16_t kWaveFormatExtensible = 0xFFFE;
// The bytes of a WAVEFORMATEX and of a WAVEFORMATEXTENSIBLE.
inline constexpr std::size_t kWaveFormatExSize = 18;
inline constexpr std::size_t kWaveFormatExtensibleSize = 40;

// Reads the format from its little-endian bytes: a WAVEFORMATEX, followed by the extensible
// part when the tag says so. The extension (and its sub-format) is only trusted when cbSize
// says it is there (22 bytes or more) and the bytes hold it; otherwise the tag and the bit
// depth decide. Fewer than 16 bytes read as an empty format.
MixFormat classify_mix_format(std::span<const std::uint8_t> wave_format);

// One float per sample in byte order; nothing for 0 channels or a partial frame.
std::optional<std::vector<float>> decode_samples(std::span<const std::uint8_t> bytes, SampleFormat format,
                                                 std::uint16_t channels);

// Channel mapping (mono doubled, the first two of many kept) and linear resampling to 48 kHz.
// The source position is carried from packet to packet, so a steady stream of packets gives
// exactly 48000 frames a second whatever the packet size.
class MixConverter {
 public:
  explicit MixConverter(const MixFormat& format);
  // Interleaved samples in, interleaved stereo 48 kHz samples appended to `out`.
  void convert(std::span<const float> samples, std::vector<float>& out);

  double ratio() const { return ratio_; }
  bool pass_through() const { return pass_through_; }
  const std::optional<std::pair<float, float>>& previous_frame() const { return previous_; }

 private:
  double ratio_;
  std::uint16_t channels_;
  bool pass_through_;
  double position_;  // of the next output frame; -1 is the previous packet's last frame
  std::optional<std::pair<float, float>> previous_;
  std::vector<float> stereo_;
};

struct Pcm16 {
  std::vector<std::int16_t> samples;
  std::int32_t peak = 0;      // rounded |x| x 32767, taken before clamping
  double sum_of_squares = 0;  // of 32767 x
};
// Clamps and truncates each float onto the 16-bit scale (-1.0 gives -32767, below it -32768).
void to_pcm16(std::span<const float> samples, Pcm16& out);

}  // namespace mw::loopback
