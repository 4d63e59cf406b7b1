// Decoding the phone's H.264 camera units into pictures, and the cell that holds the newest
// picture for the preview window.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace mw::vcam {

// One picture: width x height pixels, rows top to bottom, each 0x00RRGGBB.
struct DecodedFrame {
  std::vector<std::uint32_t> pixels;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};
using SharedFrame = std::shared_ptr<const DecodedFrame>;

// The three planes of an I420 picture as a decoder hands them out.
struct I420View {
  const std::uint8_t* y = nullptr;
  const std::uint8_t* u = nullptr;
  const std::uint8_t* v = nullptr;
  int y_stride = 0;
  int uv_stride = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
};

// BT.601 limited-range YCbCr to full-range RGB, in single-precision floating point, each
// channel clamped to 0..255 and truncated; chroma is shared by 2 x 2 pixels. `out` holds
// width x height pixels.
void i420_to_pixels(const I420View& picture, std::uint32_t* out);
// One pixel by the same formulas, for checks.
std::uint32_t yuv_to_pixel(std::uint8_t y, std::uint8_t u, std::uint8_t v);

namespace detail {
// The conversion's instruction-set paths; i420_to_pixels takes the widest the processor has.
// Named so that tests can hold every path against yuv_to_pixel.
enum class ColourPath { Portable, Avx2, Avx512 };
bool colour_path_supported(ColourPath path);
// Rows [first, last) of the picture by one path; `out` holds the whole picture.
void i420_rows_on(ColourPath path, const I420View& picture, std::uint32_t first, std::uint32_t last,
                  std::uint32_t* out);

// i420_to_pixels on the calling thread together with one helper thread that lives as long as
// this object. The picture is cut into bands of rows; both threads take bands until none are
// left, so when the helper is slow to wake the caller simply converts more of them itself.
// One picture at a time; nothing is allocated per picture.
class SplitConverter {
 public:
  // Nothing when the helper thread cannot be started.
  static std::unique_ptr<SplitConverter> start();
  ~SplitConverter();  // stops and joins the helper
  SplitConverter(const SplitConverter&) = delete;
  SplitConverter& operator=(const SplitConverter&) = delete;

  void convert(const I420View& picture, std::uint32_t* out);
  // Bands the helper converted so far (for tests).
  std::uint64_t helper_bands() const;

  struct State;

 private:
  explicit SplitConverter(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};
}  // namespace detail

class H264Decoder {
 public:
  H264Decoder(H264Decoder&&) noexcept;
  H264Decoder& operator=(H264Decoder&&) noexcept;
  ~H264Decoder();

  std::vector<std::uint8_t> nal_types;  // types of the first 32 non-empty units
  std::optional<std::string> last_error;
  std::optional<std::vector<std::uint8_t>> sps;
  std::optional<std::vector<std::uint8_t>> pps;
  std::uint64_t refused = 0;
  std::uint64_t replays = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  SharedFrame latest;
  std::uint64_t frames = 0;
  std::uint64_t refused_before_first = 0;

  struct Codec;  // the OpenH264 decoder
  struct PixelPool;  // storage of released pictures, reused for the next ones

 private:
  friend std::expected<H264Decoder, std::string> new_h264_decoder();
  friend std::optional<DecodedFrame> decode_nal(H264Decoder&, std::span<const std::uint8_t>);
  friend bool decode_video_unit(H264Decoder&, std::span<const std::uint8_t>);
  explicit H264Decoder(std::unique_ptr<Codec> codec);
  std::unique_ptr<Codec> codec_;
  std::shared_ptr<PixelPool> pool_;
  std::vector<std::uint8_t> scratch_;  // start code + unit, reused
  std::unique_ptr<detail::SplitConverter> splitter_;  // for large pictures, started on the first
  bool splitter_tried_ = false;
};

// A decoder with OpenH264's default settings, or the reason it could not be made.
std::expected<H264Decoder, std::string> new_h264_decoder();
// True when the unit produced a new picture (then in `latest`, and `frames` grew by one).
bool decode_video_unit(H264Decoder& decoder, std::span<const std::uint8_t> unit);
// One unit with the framing check, parameter-set memory and replay.
std::optional<DecodedFrame> decode_to_frame(H264Decoder& decoder, std::span<const std::uint8_t> unit);
// One unit through OpenH264 and the colour conversion.
std::optional<DecodedFrame> decode_nal(H264Decoder& decoder, std::span<const std::uint8_t> unit);
// The recorded types in decimal, separated by one blank.
std::string nal_types_text(const H264Decoder& decoder);

// True when a unit of at least 9 bytes starts with a plausible 4-byte big-endian length.
bool looks_length_prefixed(std::span<const std::uint8_t> unit);

// The newest picture, shared between the main loop (which stores) and the preview (which
// reads). A holder that failed while holding the lock poisons it; a poisoned slot keeps what
// it held and gives nothing out.
class LatestFrameSlot {
 public:
  void store(SharedFrame frame);
  SharedFrame load() const;
  // What a holder that failed mid-update leaves behind.
  void poison();

 private:
  mutable std::mutex mutex_;
  bool poisoned_ = false;
  SharedFrame frame_;
};

std::shared_ptr<LatestFrameSlot> new_frame_slot();
void store_latest_frame(LatestFrameSlot& slot, SharedFrame frame);
SharedFrame latest_frame(const LatestFrameSlot& slot);

}  // namespace mw::vcam
