#include <algorithm>
#include <utility>

#include "mw/mirror/capture.hpp"
#include "mw/mirror/openh264_params.hpp"

namespace mw::mirror {

EncoderSettings encoder_settings(std::uint32_t bitrate_bps, std::uint32_t fps, bool link) {
  const std::uint32_t f = fps == 0 ? 1 : std::min<std::uint32_t>(fps, 120);
  return {std::clamp<std::uint32_t>(bitrate_bps, 500'000, 20'000'000), static_cast<float>(f), 12 * ((f + 5) / 6),
          link};
}

OpenH264Settings openh264_settings(const EncoderSettings& s, std::uint32_t width, std::uint32_t height) {
  return {.width = width,
          .height = height,
          .frame_rate = s.max_frame_rate,
          .bitrate = s.bitrate,
          .max_bitrate = s.bitrate,
          .intra_period = s.intra_period,
          .complexity = MEDIUM_COMPLEXITY,
          .threads = 0,
          // The host pins the profile and level it negotiated with the viewers.
          .high_profile = s.link};
}

H264Encoder::H264Encoder(EncoderSettings settings, ISVCEncoder* instance)
    : settings_(settings), instance_(instance) {}

H264Encoder::H264Encoder(H264Encoder&& o) noexcept
    : sps(std::move(o.sps)),
      pps(std::move(o.pps)),
      settings_(o.settings_),
      instance_(std::exchange(o.instance_, nullptr)),
      initialised_(std::exchange(o.initialised_, false)),
      width_(o.width_),
      height_(o.height_),
      i420_(std::move(o.i420_)),
      loaded_width_(std::exchange(o.loaded_width_, 0)),
      loaded_height_(std::exchange(o.loaded_height_, 0)) {}

H264Encoder& H264Encoder::operator=(H264Encoder&& o) noexcept {
  if (this != &o) {
    H264Encoder gone(std::move(*this));
    sps = std::move(o.sps);
    pps = std::move(o.pps);
    settings_ = o.settings_;
    instance_ = std::exchange(o.instance_, nullptr);
    initialised_ = std::exchange(o.initialised_, false);
    width_ = o.width_;
    height_ = o.height_;
    i420_ = std::move(o.i420_);
    loaded_width_ = std::exchange(o.loaded_width_, 0);
    loaded_height_ = std::exchange(o.loaded_height_, 0);
  }
  return *this;
}

H264Encoder::~H264Encoder() {
  if (instance_) OpenH264Release{}(instance_);
}

void H264Encoder::force_intra_frame() {
  if (instance_) instance_->ForceIntraFrame(true);
}

bool H264Encoder::initialise(std::uint32_t width, std::uint32_t height) {
  if (std::max(width, height) > kMaxLongSide || std::min(width, height) > kMaxShortSide) return false;
  if (!initialised_) {
    if (!initialise_openh264_encoder(*instance_, openh264_settings(settings_, width, height))) return false;
  } else {
    // The complete parameters again, from the defaults, so that nothing of the old size stays.
    SEncParamExt p{};
    if (instance_->GetDefaultParams(&p) != cmResultSuccess) return false;
    apply_openh264_settings(openh264_settings(settings_, width, height), p);
    if (instance_->SetOption(ENCODER_OPTION_SVC_ENCODE_PARAM_EXT, &p) != cmResultSuccess) return false;
    instance_->ForceIntraFrame(true);
  }
  initialised_ = true;
  width_ = width;
  height_ = height;
  return true;
}

std::expected<H264Encoder, std::string> make_encoder(EncoderSettings settings) {
  auto instance = create_openh264_encoder();
  if (!instance) return std::unexpected(instance.error());
  return H264Encoder(settings, instance->release());
}

std::expected<H264Encoder, std::string> new_mirror_encoder(std::uint32_t bitrate_bps, std::uint32_t fps) {
  return make_encoder(encoder_settings(bitrate_bps, fps, false));
}

std::expected<H264Encoder, std::string> new_link_encoder(std::uint32_t bitrate_bps, std::uint32_t fps) {
  return make_encoder(encoder_settings(bitrate_bps, fps, true));
}

namespace {

bool acceptable_size(std::uint32_t width, std::uint32_t height) {
  return width != 0 && height != 0 && width % 2 == 0 && height % 2 == 0 &&
         std::max(width, height) <= kMaxLongSide && std::min(width, height) <= kMaxShortSide;
}

}  // namespace

bool load_picture(H264Encoder& e, std::span<const std::uint8_t> bgra, std::uint32_t width, std::uint32_t height,
                  std::size_t stride) {
  e.loaded_width_ = e.loaded_height_ = 0;
  if (!e.instance_ || !acceptable_size(width, height)) return false;
  if (stride < std::size_t{width} * 4 || bgra.size() < (std::size_t{height} - 1) * stride + std::size_t{width} * 4)
    return false;
  const std::uint64_t pixels = std::uint64_t{width} * height;
  e.i420_.resize(pixels * 3 / 2);
  bgra_to_i420(bgra, width, height, stride, e.i420_);
  e.loaded_width_ = width;
  e.loaded_height_ = height;
  return true;
}

// The library reads the planes where they lie; the encoder is (re-)initialised for a new size.
std::vector<Bytes> H264Encoder::encode_planes(const std::uint8_t* planes, std::uint32_t width, std::uint32_t height) {
  if ((!initialised_ || width != width_ || height != height_) && !initialise(width, height)) return {};

  const std::uint64_t pixels = std::uint64_t{width} * height;
  SSourcePicture pic = openh264_picture(planes, planes + pixels, planes + pixels + pixels / 4, width, height);
  SFrameBSInfo info{};
  if (instance_->EncodeFrame(&pic, &info) != cmResultSuccess) return {};
  return split_annexb(openh264_bitstream(info));
}

std::vector<Bytes> encode_loaded(H264Encoder& e) {
  const std::uint32_t width = std::exchange(e.loaded_width_, 0), height = std::exchange(e.loaded_height_, 0);
  if (width == 0 || !e.instance_) return {};
  return e.encode_planes(e.i420_.data(), width, height);
}

std::vector<Bytes> encode_i420(H264Encoder& e, const I420View& picture) {
  const std::uint32_t width = picture.width, height = picture.height;
  if (!e.instance_ || !acceptable_size(width, height) ||
      picture.planes.size() < std::uint64_t{width} * height * 3 / 2)
    return {};
  return e.encode_planes(picture.planes.data(), width, height);
}

std::vector<Bytes> encode_to_nals(H264Encoder& e, std::span<const std::uint8_t> bgra, std::uint32_t width,
                                  std::uint32_t height) {
  if (bgra.size() % 4 != 0 || bgra.size() / 4 != std::uint64_t{width} * height) return {};
  if (!load_picture(e, bgra, width, height, std::size_t{width} * 4)) return {};
  return encode_loaded(e);
}

}  // namespace mw::mirror
