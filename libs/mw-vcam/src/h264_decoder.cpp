#include "mw/vcam/h264_decoder.hpp"

#include <fmt/format.h>
#include <wels/codec_api.h>

#include <algorithm>
#include <climits>
#include <thread>
#include <utility>

namespace mw::vcam {

namespace {

constexpr std::size_t kMaxRecordedTypes = 32;
constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

std::string decoding_state_text(int state) {
  static constexpr std::pair<int, const char*> kBits[] = {
      {dsFramePending, "frame pending"},       {dsRefLost, "reference lost"},
      {dsBitstreamError, "bitstream error"},   {dsDepLayerLost, "dependency layer lost"},
      {dsNoParamSets, "no parameter sets"},    {dsDataErrorConcealed, "data error concealed"},
      {dsRefListNullPtrs, "null reference list"}, {dsInvalidArgument, "invalid argument"},
      {dsInitialOptExpected, "not initialised"}, {dsOutOfMemory, "out of memory"},
      {dsDstBufNeedExpan, "output buffer too small"},
  };
  std::string names;
  for (const auto& [bit, name] : kBits) {
    if (state & bit) {
      if (!names.empty()) names += ", ";
      names += name;
    }
  }
  return fmt::format("decoding state {:#x} ({})", state, names.empty() ? "unknown" : names);
}

std::string length_prefixed_text(std::span<const std::uint8_t> unit) {
  return fmt::format("NAL is length-prefixed (AVCC), not a raw unit; first bytes [{:02x}]",
                     fmt::join(unit.first(8), ", "));
}

// From 720p up the conversion is worth a second thread, when the machine has a second core.
bool worth_splitting(std::uint32_t width, std::uint32_t height) {
  static const bool cores = std::thread::hardware_concurrency() >= 2;
  return cores && std::uint64_t{width} * height >= 1280u * 720u;
}

}  // namespace

struct H264Decoder::Codec {
  ISVCDecoder* decoder = nullptr;
  ~Codec() {
    if (decoder) {
      decoder->Uninitialize();
      WelsDestroyDecoder(decoder);
    }
  }
};

// A picture is megabytes; allocating a fresh one per picture costs page faults and zeroing on
// the path of every camera frame. Pictures released by their last holder (slot, publisher,
// preview, on any thread) hand their storage back here.
struct H264Decoder::PixelPool {
  static constexpr std::size_t kKept = 3;
  std::mutex mutex;
  std::vector<std::vector<std::uint32_t>> spare;

  std::vector<std::uint32_t> take(std::size_t n) {
    std::vector<std::uint32_t> v;
    {
      std::lock_guard lock(mutex);
      if (!spare.empty()) {
        v = std::move(spare.back());
        spare.pop_back();
      }
    }
    v.resize(n);  // a recycled picture of the same size is neither moved nor cleared
    return v;
  }
  void give(std::vector<std::uint32_t>&& v) {
    std::lock_guard lock(mutex);
    if (spare.size() < kKept) spare.push_back(std::move(v));
  }
};

H264Decoder::H264Decoder(std::unique_ptr<Codec> codec)
    : codec_(std::move(codec)), pool_(std::make_shared<PixelPool>()) {}
H264Decoder::H264Decoder(H264Decoder&&) noexcept = default;
H264Decoder& H264Decoder::operator=(H264Decoder&&) noexcept = default;
H264Decoder::~H264Decoder() = default;

std::expected<H264Decoder, std::string> new_h264_decoder() {
  auto codec = std::make_unique<H264Decoder::Codec>();
  if (WelsCreateDecoder(&codec->decoder) != 0 || !codec->decoder) {
    codec->decoder = nullptr;
    return std::unexpected(std::string("OpenH264: WelsCreateDecoder failed"));
  }
  SDecodingParam param{};
  param.uiTargetDqLayer = UCHAR_MAX;
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  if (long rc = codec->decoder->Initialize(&param); rc != 0) {
    WelsDestroyDecoder(codec->decoder);
    codec->decoder = nullptr;
    return std::unexpected(fmt::format("OpenH264: decoder initialisation failed with {}", rc));
  }
  return H264Decoder(std::move(codec));
}

bool looks_length_prefixed(std::span<const std::uint8_t> unit) {
  if (unit.size() < 9) return false;
  const std::uint64_t l = (std::uint64_t{unit[0]} << 24) | (std::uint64_t{unit[1]} << 16) |
                          (std::uint64_t{unit[2]} << 8) | unit[3];
  return l == unit.size() - 4 || (l >= 4 && l + 4 <= unit.size());
}

std::optional<DecodedFrame> decode_nal(H264Decoder& d, std::span<const std::uint8_t> unit) {
  if (unit.empty()) {
    d.last_error = "empty NAL";
    return std::nullopt;
  }
  if (looks_length_prefixed(unit)) {
    ++d.refused;
    d.last_error = length_prefixed_text(unit);
    return std::nullopt;
  }
  d.scratch_.assign(std::begin(kStartCode), std::end(kStartCode));
  d.scratch_.insert(d.scratch_.end(), unit.begin(), unit.end());

  unsigned char* planes[3] = {nullptr, nullptr, nullptr};
  SBufferInfo info{};
  const DECODING_STATE state = d.codec_->decoder->DecodeFrameNoDelay(
      d.scratch_.data(), static_cast<int>(d.scratch_.size()), planes, &info);
  if (state != dsErrorFree) {
    ++d.refused;
    d.last_error = fmt::format("OpenH264 refused the NAL: {}", decoding_state_text(state));
    return std::nullopt;
  }
  d.last_error.reset();
  if (info.iBufferStatus != 1 || !planes[0] || !planes[1] || !planes[2]) return std::nullopt;

  const auto& sys = info.UsrData.sSystemBuffer;
  if (sys.iWidth <= 0 || sys.iHeight <= 0) return std::nullopt;
  DecodedFrame frame;
  frame.width = static_cast<std::uint32_t>(sys.iWidth);
  frame.height = static_cast<std::uint32_t>(sys.iHeight);
  frame.pixels = d.pool_->take(std::size_t{frame.width} * frame.height);
  const I420View view{planes[0], planes[1], planes[2], sys.iStride[0], sys.iStride[1], frame.width, frame.height};
  const bool split = worth_splitting(frame.width, frame.height);
  if (split && !d.splitter_tried_) {
    d.splitter_tried_ = true;
    d.splitter_ = detail::SplitConverter::start();  // without a helper thread, one thread converts
  }
  if (split && d.splitter_) {
    d.splitter_->convert(view, frame.pixels.data());
  } else {
    i420_to_pixels(view, frame.pixels.data());
  }
  d.width = frame.width;
  d.height = frame.height;
  return frame;
}

std::optional<DecodedFrame> decode_to_frame(H264Decoder& d, std::span<const std::uint8_t> unit) {
  // A unit sent with its own four-byte start code still in front: its type, the parameter sets
  // kept for replays and the decoder's input are those of the unit behind it (fed to the decoder
  // twice-prefixed, OpenH264 never takes the parameter sets and refuses every picture).
  if (unit.size() > 4 && std::equal(std::begin(kStartCode), std::end(kStartCode), unit.begin()))
    unit = unit.subspan(4);
  if (unit.empty()) {
    d.last_error = "empty NAL";
    return std::nullopt;
  }
  const std::uint8_t type = unit[0] & 0x1F;
  if (d.nal_types.size() < kMaxRecordedTypes) d.nal_types.push_back(type);
  if (looks_length_prefixed(unit)) {
    ++d.refused;
    d.last_error = length_prefixed_text(unit);
    return std::nullopt;
  }
  if (type == 7) d.sps.emplace(unit.begin(), unit.end());
  if (type == 8) d.pps.emplace(unit.begin(), unit.end());

  if (auto picture = decode_nal(d, unit)) return picture;
  if (!d.sps || !d.pps) return std::nullopt;
  // The decoder may have lost or never applied the parameter sets (a phone that restarted its
  // encoder, a unit that arrived before them): feed them again and retry the unit once.
  const auto sps = *d.sps;
  const auto pps = *d.pps;
  decode_nal(d, sps);
  decode_nal(d, pps);
  ++d.replays;
  return decode_nal(d, unit);
}

bool decode_video_unit(H264Decoder& d, std::span<const std::uint8_t> unit) {
  auto picture = decode_to_frame(d, unit);
  if (!picture) return false;
  if (d.frames == 0) d.refused_before_first = d.refused;
  d.latest = SharedFrame(new DecodedFrame(std::move(*picture)),
                         [pool = d.pool_](const DecodedFrame* frame) {
                           pool->give(std::move(const_cast<DecodedFrame*>(frame)->pixels));
                           delete frame;
                         });
  ++d.frames;
  return true;
}

std::string nal_types_text(const H264Decoder& d) { return fmt::format("{}", fmt::join(d.nal_types, " ")); }

// ---- latest-frame slot ----------------------------------------------------------------------

void LatestFrameSlot::store(SharedFrame frame) {
  std::lock_guard lock(mutex_);
  if (poisoned_) return;  // `frame` is released on return; the slot keeps what it had
  frame_.swap(frame);
}

SharedFrame LatestFrameSlot::load() const {
  std::lock_guard lock(mutex_);
  if (poisoned_) return nullptr;
  return frame_;
}

void LatestFrameSlot::poison() {
  std::lock_guard lock(mutex_);
  poisoned_ = true;
}

std::shared_ptr<LatestFrameSlot> new_frame_slot() { return std::make_shared<LatestFrameSlot>(); }
void store_latest_frame(LatestFrameSlot& slot, SharedFrame frame) { slot.store(std::move(frame)); }
SharedFrame latest_frame(const LatestFrameSlot& slot) { return slot.load(); }

}  // namespace mw::vcam
