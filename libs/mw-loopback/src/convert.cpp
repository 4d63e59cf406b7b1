#include "mw/loopback/convert.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include "mw/base/numeric.hpp"

namespace mw::loopback {

namespace {

std::uint16_t u16_at(std::span<const std::uint8_t> b, std::size_t off) {
  return static_cast<std::uint16_t>(b[off] | (b[off + 1] << 8));
}
std::uint32_t u32_at(std::span<const std::uint8_t> b, std::size_t off) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}

// KSDATAFORMAT_SUBTYPE_PCM and _IEEE_FLOAT differ only in their first word.
constexpr std::uint8_t kSubtypeTail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

SampleFormat by_depth(std::uint16_t bits) {
  if (bits == 16) return SampleFormat::I16;
  if (bits == 24) return SampleFormat::I24;
  return SampleFormat::I32;
}

}  // namespace

std::string_view sample_format_name(SampleFormat format) {
  switch (format) {
    case SampleFormat::F32: return "F32";
    case SampleFormat::I16: return "I16";
    case SampleFormat::I24: return "I24";
    case SampleFormat::I32: return "I32";
  }
  return "?";
}

std::size_t bytes_per_sample(SampleFormat format) {
  switch (format) {
    case SampleFormat::I16: return 2;
    case SampleFormat::I24: return 3;
    default: return 4;
  }
}

MixFormat classify_mix_format(std::span<const std::uint8_t> wf) {
  MixFormat m;
  if (wf.size() < 16) return m;
  const std::uint16_t tag = u16_at(wf, 0);
  m.channels = u16_at(wf, 2);
  m.sample_rate = u32_at(wf, 4);
  const std::uint16_t bits = u16_at(wf, 14);
  const std::uint16_t extra = wf.size() >= kWaveFormatExSize ? u16_at(wf, 16) : 0;
  if (tag == kWaveFormatExtensible && extra >= 22 && wf.size() >= kWaveFormatExtensibleSize) {
    const std::uint32_t sub = u32_at(wf, 24);
    const bool known = std::memcmp(wf.data() + 28, kSubtypeTail, sizeof kSubtypeTail) == 0;
    if (known && sub == kWaveFormatPcm) m.format = by_depth(bits);
    else if (known && sub == kWaveFormatIeeeFloat) m.format = SampleFormat::F32;
    else m.format = SampleFormat::I32;
  } else if (tag == kWaveFormatIeeeFloat) {
    m.format = SampleFormat::F32;
  } else {
    m.format = by_depth(bits);
  }
  return m;
}

std::optional<std::vector<float>> decode_samples(std::span<const std::uint8_t> bytes, SampleFormat format,
                                                 std::uint16_t channels) {
  const std::size_t size = bytes_per_sample(format);
  if (channels == 0 || bytes.size() % (size * channels) != 0) return std::nullopt;
  std::vector<float> out(bytes.size() / size);
  const std::uint8_t* p = bytes.data();
  switch (format) {
    case SampleFormat::F32:
      std::memcpy(out.data(), p, bytes.size());
      break;
    case SampleFormat::I16:
      for (std::size_t i = 0; i < out.size(); ++i, p += 2) {
        out[i] = static_cast<float>(static_cast<std::int16_t>(p[0] | (p[1] << 8))) * 0x1p-15f;
      }
      break;
    case SampleFormat::I24:
      for (std::size_t i = 0; i < out.size(); ++i, p += 3) {
        // The three bytes into the top of a 32-bit word, then an arithmetic shift sign-extends.
        const std::int32_t v = static_cast<std::int32_t>(static_cast<std::uint32_t>(p[0]) << 8 |
                                                         static_cast<std::uint32_t>(p[1]) << 16 |
                                                         static_cast<std::uint32_t>(p[2]) << 24) >> 8;
        out[i] = static_cast<float>(v) * 0x1p-23f;
      }
      break;
    case SampleFormat::I32:
      for (std::size_t i = 0; i < out.size(); ++i, p += 4) {
        std::int32_t v;
        std::memcpy(&v, p, 4);
        out[i] = static_cast<float>(v) * 0x1p-31f;
      }
      break;
  }
  return out;
}

MixConverter::MixConverter(const MixFormat& format)
    : ratio_(static_cast<double>(std::max<std::uint32_t>(format.sample_rate, 1)) / 48000.0),
      channels_(std::max<std::uint16_t>(format.channels, 1)),
      pass_through_(format.sample_rate == 48000),
      position_(ratio_ - 1.0) {}

void MixConverter::convert(std::span<const float> samples, std::vector<float>& out) {
  if (samples.empty() || samples.size() < channels_) return;
  std::span<const float> stereo;
  if (channels_ == 2) {
    stereo = samples;
  } else {
    const std::size_t frames = channels_ == 1 ? samples.size() : samples.size() / channels_;
    stereo_.resize(frames * 2);
    for (std::size_t i = 0; i < frames; ++i) {
      stereo_[2 * i] = samples[i * channels_];
      stereo_[2 * i + 1] = samples[i * channels_ + (channels_ == 1 ? 0 : 1)];
    }
    stereo = stereo_;
  }
  if (pass_through_) {
    out.insert(out.end(), stereo.begin(), stereo.end());
    return;
  }

  const auto n = static_cast<std::int64_t>(stereo.size() / 2);
  if (n == 0) return;
  if (!previous_) previous_.emplace(0.0f, 0.0f);
  const float prev[2] = {previous_->first, previous_->second};
  double p = position_;
  while (p + 1.0 < static_cast<double>(n)) {
    const std::int64_t i = mw::saturating_trunc<std::int64_t>(std::floor(p));
    const auto f = static_cast<float>(p - static_cast<double>(i));
    for (int c = 0; c < 2; ++c) {
      const float a = i < 0 ? prev[c] : stereo[static_cast<std::size_t>(i) * 2 + c];
      const float b = stereo[static_cast<std::size_t>(i + 1) * 2 + c];
      out.push_back((b - a) * f + a);
    }
    p += ratio_;
  }
  // The next packet's frame 0 follows this packet's last, which becomes its frame -1.
  position_ = p - static_cast<double>(n);
  previous_.emplace(stereo[static_cast<std::size_t>(n - 1) * 2], stereo[static_cast<std::size_t>(n - 1) * 2 + 1]);
}

void to_pcm16(std::span<const float> samples, Pcm16& out) {
  out.samples.resize(samples.size());
  out.peak = 0;
  out.sum_of_squares = 0;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    const float x = samples[i];
    std::int16_t s = 0;
    if (x > 1.0f) s = 32767;
    else if (x < -1.0f) s = -32768;
    else if (!std::isnan(x)) s = static_cast<std::int16_t>(x * 32767.0f);
    out.samples[i] = s;
    out.peak = std::max(out.peak, mw::saturating_trunc<std::int32_t>(std::round(std::fabs(x) * 32767.0f)));
    // A sample that is not a number counts as silence here too, so the level stays a number.
    const double scaled = std::isnan(x) ? 0.0 : 32767.0 * static_cast<double>(x);
    out.sum_of_squares += scaled * scaled;
  }
}

}  // namespace mw::loopback
