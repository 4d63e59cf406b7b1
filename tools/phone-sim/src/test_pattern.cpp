#include "mw/phone_sim/test_pattern.hpp"

#include "mw/mirror/openh264_encoder.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include <fmt/format.h>

namespace mw::phone_sim {

I420Picture make_picture(int width, int height) {
  I420Picture p;
  p.width = width;
  p.height = height;
  const auto luma = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
  p.y.assign(luma, 16);
  p.u.assign(luma / 4, 128);
  p.v.assign(luma / 4, 128);
  return p;
}

void draw_test_pattern(I420Picture& picture, std::uint64_t index) {
  // BT.601 studio-range values of white, yellow, cyan, green, magenta, red, blue, black.
  static constexpr std::array<std::array<std::uint8_t, 3>, 8> kBars{{{235, 128, 128},
                                                                     {210, 16, 146},
                                                                     {170, 166, 16},
                                                                     {145, 54, 34},
                                                                     {106, 202, 222},
                                                                     {81, 90, 240},
                                                                     {41, 240, 110},
                                                                     {16, 128, 128}}};
  const int w = picture.width;
  const int h = picture.height;
  const int cw = w / 2;
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const auto& bar = kBars[static_cast<std::size_t>(col * 8 / w)];
      picture.y[static_cast<std::size_t>(row * w + col)] = bar[0];
      if ((row % 2) == 0 && (col % 2) == 0) {
        const auto c = static_cast<std::size_t>((row / 2) * cw + col / 2);
        picture.u[c] = bar[1];
        picture.v[c] = bar[2];
      }
    }
  }
  // The box walks diagonally and wraps, a few pixels per picture.
  const int box = std::max(2, std::min(w, h) / 6) & ~1;
  const int span_x = std::max(1, w - box);
  const int span_y = std::max(1, h - box);
  const int x0 = static_cast<int>((index * 8) % static_cast<std::uint64_t>(span_x)) & ~1;
  const int y0 = static_cast<int>((index * 4) % static_cast<std::uint64_t>(span_y)) & ~1;
  for (int row = y0; row < std::min(h, y0 + box); ++row) {
    std::memset(&picture.y[static_cast<std::size_t>(row * w + x0)], 235,
                static_cast<std::size_t>(std::min(box, w - x0)));
  }
  for (int row = y0 / 2; row < std::min(h / 2, (y0 + box) / 2); ++row) {
    for (int col = x0 / 2; col < std::min(cw, (x0 + box) / 2); ++col) {
      picture.u[static_cast<std::size_t>(row * cw + col)] = 128;
      picture.v[static_cast<std::size_t>(row * cw + col)] = 128;
    }
  }
}

int nal_type(std::span<const std::uint8_t> nal) { return nal.empty() ? -1 : (nal[0] & 0x1F); }

std::vector<mw::Bytes> split_annexb(std::span<const std::uint8_t> s) {
  std::vector<mw::Bytes> out;
  std::size_t start = 0;
  bool seen = false;
  std::size_t j = 0;
  while (j + 3 <= s.size()) {
    std::size_t code = 0;
    if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1) {
      code = 3;
    } else if (j + 4 <= s.size() && s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 0 && s[j + 3] == 1) {
      code = 4;
    }
    if (code == 0) {
      ++j;
      continue;
    }
    if (seen && j > start) out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start), s.begin() + static_cast<std::ptrdiff_t>(j));
    seen = true;
    j += code;
    start = j;
  }
  if (seen && start < s.size()) out.emplace_back(s.begin() + static_cast<std::ptrdiff_t>(start), s.end());
  return out;
}

struct H264Encoder::Impl {
  mirror::OpenH264Encoder encoder;
};

namespace {

std::vector<mw::Bytes> collect_nals(const SFrameBSInfo& info) { return split_annexb(mirror::openh264_bitstream(info)); }

}  // namespace

H264Encoder::H264Encoder(std::unique_ptr<Impl> impl, EncoderSettings settings)
    : impl_(std::move(impl)), settings_(settings) {}
H264Encoder::H264Encoder(H264Encoder&&) noexcept = default;
H264Encoder& H264Encoder::operator=(H264Encoder&&) noexcept = default;
H264Encoder::~H264Encoder() = default;

std::expected<H264Encoder, std::string> H264Encoder::create(const EncoderSettings& s) {
  if (s.width <= 0 || s.height <= 0 || s.width % 2 != 0 || s.height % 2 != 0) {
    return std::unexpected(fmt::format("picture size {}x{} must be even and positive", s.width, s.height));
  }
  if (s.fps <= 0 || s.bitrate_bps <= 0 || s.key_frame_interval <= 0) {
    return std::unexpected(std::string("frame rate, bitrate and key-frame interval must be positive"));
  }
  auto encoder = mirror::open_openh264_encoder({
      .width = static_cast<std::uint32_t>(s.width),
      .height = static_cast<std::uint32_t>(s.height),
      .frame_rate = static_cast<float>(s.fps),
      .bitrate = static_cast<std::uint32_t>(s.bitrate_bps),
      .max_bitrate = static_cast<std::uint32_t>(s.bitrate_bps) * 2,
      .intra_period = static_cast<std::uint32_t>(s.key_frame_interval),
      .frame_skip = false,  // every picture the script asks for goes out
      // The library's own warnings (about rate control without frame skipping) would clutter
      // the simulator's output; its errors still come through.
      .trace_level = WELS_LOG_ERROR,
  });
  if (!encoder) return std::unexpected(encoder.error());
  return H264Encoder(std::make_unique<Impl>(std::move(*encoder)), s);
}

std::vector<mw::Bytes> H264Encoder::encode(const I420Picture& picture, std::uint64_t timestamp_ms) {
  if (picture.width != settings_.width || picture.height != settings_.height) return {};
  SSourcePicture src = mirror::openh264_picture(picture.y.data(), picture.u.data(), picture.v.data(),
                                                static_cast<std::uint32_t>(picture.width),
                                                static_cast<std::uint32_t>(picture.height),
                                                static_cast<long long>(timestamp_ms));
  SFrameBSInfo info{};
  if (impl_->encoder->EncodeFrame(&src, &info) != cmResultSuccess) return {};
  if (info.eFrameType == videoFrameTypeSkip || info.eFrameType == videoFrameTypeInvalid) return {};
  return collect_nals(info);
}

void H264Encoder::request_key_frame() { impl_->encoder->ForceIntraFrame(true); }

std::pair<mw::Bytes, mw::Bytes> H264Encoder::parameter_sets() {
  SFrameBSInfo info{};
  std::pair<mw::Bytes, mw::Bytes> out;
  if (impl_->encoder->EncodeParameterSets(&info) != cmResultSuccess) return out;
  for (auto& nal : collect_nals(info)) {
    if (nal_type(nal) == 7 && out.first.empty()) out.first = std::move(nal);
    else if (nal_type(nal) == 8 && out.second.empty()) out.second = std::move(nal);
  }
  return out;
}

}  // namespace mw::phone_sim
