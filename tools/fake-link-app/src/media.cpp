#include "media.hpp"

#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <utility>

#include <fmt/format.h>

#include "mw/link_lines/app_lines.hpp"
#include "mw/link_lines/host_lines.hpp"
#include "mw/mirror/openh264_encoder.hpp"

namespace mw::tools {

std::vector<std::span<const std::uint8_t>> split_annexb_units(std::span<const std::uint8_t> s) {
  // Positions just after each 00 00 01 (a 00 00 00 01 is the same with one more leading zero).
  std::vector<std::size_t> starts;
  std::vector<std::size_t> code_begins;
  for (std::size_t i = 0; i + 2 < s.size(); ++i) {
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      code_begins.push_back(i > 0 && s[i - 1] == 0 ? i - 1 : i);
      starts.push_back(i + 3);
      i += 2;
    }
  }
  std::vector<std::span<const std::uint8_t>> units;
  for (std::size_t k = 0; k < starts.size(); ++k) {
    const std::size_t end = k + 1 < starts.size() ? code_begins[k + 1] : s.size();
    if (end > starts[k]) units.push_back(s.subspan(starts[k], end - starts[k]));
  }
  return units;
}

Bytes length_prefixed(std::span<const std::span<const std::uint8_t>> units) {
  Bytes out;
  for (auto u : units) {
    const auto n = static_cast<std::uint32_t>(u.size());
    out.push_back(static_cast<std::uint8_t>(n >> 24));
    out.push_back(static_cast<std::uint8_t>(n >> 16));
    out.push_back(static_cast<std::uint8_t>(n >> 8));
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

std::string profile_level_id(std::span<const std::uint8_t> sps) {
  if (sps.size() < 4) return {};
  return fmt::format("{:02x}{:02x}{:02x}", sps[1], sps[2], sps[3]);
}

void draw_test_pattern(std::vector<std::uint8_t>& i420, int width, int height, std::uint64_t frame) {
  const auto w = static_cast<std::size_t>(width);
  const auto h = static_cast<std::size_t>(height);
  i420.resize(w * h * 3 / 2);
  const auto shift = static_cast<std::size_t>(frame * 4);
  for (std::size_t y = 0; y < h; ++y)
    for (std::size_t x = 0; x < w; ++x) i420[y * w + x] = static_cast<std::uint8_t>(16 + ((x + y + shift) % 200));
  // The square bounces so that every picture differs from the last in a small area too.
  const std::size_t side = std::max<std::size_t>(8, std::min(w, h) / 6);
  const std::size_t span_x = w > side ? w - side : 1;
  const std::size_t span_y = h > side ? h - side : 1;
  const std::size_t px = (frame * 7) % (2 * span_x);
  const std::size_t py = (frame * 5) % (2 * span_y);
  const std::size_t sx = px < span_x ? px : 2 * span_x - px;
  const std::size_t sy = py < span_y ? py : 2 * span_y - py;
  for (std::size_t y = sy; y < std::min(h, sy + side); ++y)
    for (std::size_t x = sx; x < std::min(w, sx + side); ++x) i420[y * w + x] = 235;
  auto* u = i420.data() + w * h;
  auto* v = u + (w / 2) * (h / 2);
  for (std::size_t i = 0; i < (w / 2) * (h / 2); ++i) {
    u[i] = static_cast<std::uint8_t>(128 + ((i + shift) % 64) - 32);
    v[i] = static_cast<std::uint8_t>(128 - ((i / (w / 2) + shift) % 64) + 32);
  }
}

std::expected<H264Source, std::string> H264Source::create(const VideoSettings& in) {
  VideoSettings s = in;
  s.width = std::max(16, s.width & ~1);
  s.height = std::max(16, s.height & ~1);
  s.fps = std::clamp(s.fps, 1, 120);
  s.keyint = std::max(1, s.keyint);
  H264Source src(s);
  auto encoder = mirror::open_openh264_encoder({
      .width = static_cast<std::uint32_t>(s.width),
      .height = static_cast<std::uint32_t>(s.height),
      .frame_rate = static_cast<float>(s.fps),
      .bitrate = static_cast<std::uint32_t>(s.bitrate),
      .max_bitrate = static_cast<std::uint32_t>(s.bitrate),
      .intra_period = static_cast<std::uint32_t>(s.keyint),
      // Every picture must come out: a test counts frames and waits for the IDR it asked for.
      .frame_skip = false,
      .high_profile = true,
  });
  if (!encoder) return std::unexpected(encoder.error());
  src.encoder_ = encoder->release();
  return src;
}

H264Source::H264Source(H264Source&& o) noexcept
    : settings_(o.settings_), encoder_(std::exchange(o.encoder_, nullptr)), i420_(std::move(o.i420_)),
      frame_(o.frame_), sps_(std::move(o.sps_)), pps_(std::move(o.pps_)) {}

H264Source::~H264Source() {
  if (encoder_) mirror::OpenH264Release{}(encoder_);
}

std::optional<EncodedPicture> H264Source::next(bool force_idr) {
  const int w = settings_.width;
  const int h = settings_.height;
  draw_test_pattern(i420_, w, h, frame_);
  const std::uint8_t* u = i420_.data() + static_cast<std::size_t>(w) * h;
  SSourcePicture pic = mirror::openh264_picture(
      i420_.data(), u, u + static_cast<std::size_t>(w / 2) * (h / 2), static_cast<std::uint32_t>(w),
      static_cast<std::uint32_t>(h), static_cast<long long>(frame_ * 1000 / static_cast<std::uint64_t>(settings_.fps)));
  ++frame_;
  if (force_idr) encoder_->ForceIntraFrame(true);
  SFrameBSInfo info{};
  if (encoder_->EncodeFrame(&pic, &info) != cmResultSuccess || info.eFrameType == videoFrameTypeSkip)
    return std::nullopt;

  const Bytes stream = mirror::openh264_bitstream(info);
  const auto units = split_annexb_units(stream);
  EncodedPicture out;
  bool slice = false;
  for (auto u : units) {
    const auto type = u[0] & 0x1f;
    if (type == 7) sps_.assign(u.begin(), u.end());
    if (type == 8) pps_.assign(u.begin(), u.end());
    if (type == 5) out.idr = true;
    if (type >= 1 && type <= 5) slice = true;
  }
  if (!slice || sps_.empty() || pps_.empty()) return std::nullopt;
  out.avcc = length_prefixed(units);
  out.sps = sps_;
  out.pps = pps_;
  return out;
}

std::expected<OpusTone, std::string> OpusTone::create() {
  OpusTone tone;
  int err = 0;
  tone.encoder_ = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  if (err != OPUS_OK || !tone.encoder_) return std::unexpected(std::string("cannot create an Opus encoder: ") + opus_strerror(err));
  return tone;
}

OpusTone::OpusTone(OpusTone&& o) noexcept : encoder_(std::exchange(o.encoder_, nullptr)), sample_(o.sample_) {}

OpusTone::~OpusTone() {
  if (encoder_) opus_encoder_destroy(encoder_);
}

std::optional<Bytes> OpusTone::next() {
  constexpr int kSamples = 960;  // 20 ms at 48 kHz
  std::int16_t pcm[kSamples * 2];
  for (int i = 0; i < kSamples; ++i) {
    const double t = static_cast<double>(sample_++) / 48000.0;
    const auto s = static_cast<std::int16_t>(8000.0 * std::sin(2.0 * M_PI * 440.0 * t));
    pcm[2 * i] = s;
    pcm[2 * i + 1] = s;
  }
  Bytes out(1500);
  const auto n = opus_encode(encoder_, pcm, kSamples, out.data(), static_cast<opus_int32>(out.size()));
  if (n <= 0) return std::nullopt;
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string frame_line(const EncodedPicture& picture, std::uint64_t timestamp_micros) {
  return mw::link_lines::write_frame_line(picture.avcc, picture.sps, picture.pps, timestamp_micros);
}

std::string audio_line(std::span<const std::uint8_t> packet, std::uint64_t duration_micros) {
  return mw::link_lines::write_audio_line(packet, duration_micros);
}

std::optional<std::string> role_answer_for(std::string_view host_line) {
  // Read as the main program reads it, answered as the main program answers.
  const auto read = mw::link_lines::read_host_line(host_line);
  const auto* line = std::get_if<mw::link_lines::HostLine>(&read);
  const auto* grant = line ? std::get_if<mw::link_lines::host_line::Grant>(line) : nullptr;
  if (!grant || !grant->viewer) return std::nullopt;
  return mw::link_lines::write_app_line(mw::link_lines::RoleLine{grant->viewer, grant->can_control});
}

}  // namespace mw::tools
