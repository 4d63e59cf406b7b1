#include "mw/os/thumbnail.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <limits>
#include <memory>
#include <new>

#include "jpeg_ycc.hpp"
#include "mw/base/box_scale.hpp"

namespace mw::os {

namespace {

// Byte counts and box bounds are worked out in 64 bits: a picture of 65536 x 16384 pixels
// already has a byte count of 2^32, and row r of a tall picture times its height passes 2^32
// long before the picture stops fitting in memory.
using u64 = std::uint64_t;

bool holds_pixels(std::span<const std::uint8_t> bytes, std::uint32_t width, std::uint32_t height,
                  unsigned bytes_per_pixel) {
  return u64{width} * height <= bytes.size() / bytes_per_pixel;
}

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// the function that called setjmp (compress() or compress_raw()), whose frame holds nothing with
// a destructor.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->back, 1);
}

void drop_message(j_common_ptr) {}

// The header and tables every thumbnail has, whatever the encoder is fed.
void set_thumbnail_parameters(jpeg_compress_struct& cinfo, std::uint32_t width, std::uint32_t height,
                              J_COLOR_SPACE input) {
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = input;
  jpeg_set_defaults(&cinfo);  // YCbCr, Annex K Huffman tables, no restart markers
  jpeg_set_quality(&cinfo, 72, TRUE);
  // The defaults already match all of these but the version; stated so that a library whose
  // defaults differ still writes the same header.
  cinfo.write_JFIF_header = TRUE;
  cinfo.JFIF_major_version = 1;
  cinfo.JFIF_minor_version = 2;
  cinfo.density_unit = 0;
  cinfo.X_density = 1;
  cinfo.Y_density = 1;
  cinfo.write_Adobe_marker = FALSE;
  cinfo.optimize_coding = FALSE;
  cinfo.arith_code = FALSE;
  cinfo.restart_interval = 0;
  cinfo.comp_info[0].h_samp_factor = 2;
  cinfo.comp_info[0].v_samp_factor = 2;
  for (int c = 1; c < 3; ++c) {
    cinfo.comp_info[c].h_samp_factor = 1;
    cinfo.comp_info[c].v_samp_factor = 1;
  }
}

// The encoder's output in a buffer that libjpeg allocates with malloc; set in *out even after a
// failure, and then the caller's to free.
bool compress(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height,
              unsigned char** out, unsigned long* size) {
  jpeg_compress_struct cinfo;
  JpegErrors errors;
  cinfo.err = jpeg_std_error(&errors.manager);
  errors.manager.error_exit = jump_back;
  errors.manager.output_message = drop_message;
  if (setjmp(errors.back)) {
    jpeg_destroy_compress(&cinfo);
    return false;
  }
  jpeg_create_compress(&cinfo);
  jpeg_mem_dest(&cinfo, out, size);
  set_thumbnail_parameters(cinfo, width, height, JCS_RGB);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * 3;
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  return true;
}

}  // namespace

// The encoder and the buffers of one picture's rows, kept from picture to picture: only the
// tables and the picture's own state are set up again each time.
struct ThumbnailEncoder::State {
  jpeg_compress_struct cinfo{};
  JpegErrors errors{};
  jpeg_destination_mgr destination{};
  bool created = false;
  mw::Bytes out;  // the encoder writes here, grown when full
  std::size_t out_used = 0;
  mw::Bytes scaled[2];  // the two BGRx target rows of one pair
  mw::Bytes planes;     // one block row: 16 luma rows, then 8 Cb and 8 Cr rows

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
};

namespace {

using EncoderState = ThumbnailEncoder::State;

EncoderState& state_of(j_compress_ptr cinfo) { return *static_cast<EncoderState*>(cinfo->client_data); }

void start_output(j_compress_ptr cinfo) {
  EncoderState& s = state_of(cinfo);
  s.destination.next_output_byte = s.out.data();
  s.destination.free_in_buffer = s.out.size();
}

boolean grow_output(j_compress_ptr cinfo) {
  EncoderState& s = state_of(cinfo);
  const std::size_t used = s.out.size();
  bool grown = true;
  try {
    s.out.resize(used * 2);
  } catch (const std::bad_alloc&) {
    grown = false;
  }
  // Out of the catch block first: the error exit does not return.
  if (!grown) cinfo->err->error_exit(reinterpret_cast<j_common_ptr>(cinfo));
  s.destination.next_output_byte = s.out.data() + used;
  s.destination.free_in_buffer = s.out.size() - used;
  return TRUE;
}

void end_output(j_compress_ptr cinfo) {
  EncoderState& s = state_of(cinfo);
  s.out_used = s.out.size() - s.destination.free_in_buffer;
}

// Where the encoder's rows come from: the picture itself, or its box-filtered rows.
struct RawSource {
  const std::uint8_t* pixels;
  std::size_t stride;
  mw::BoxScaler* scaler;  // null when the picture is encoded at its own size
  std::uint32_t width, height;  // of the encoded picture
};

const std::uint8_t* target_row(const RawSource& from, std::uint32_t y, std::uint8_t* scratch) {
  if (from.scaler == nullptr) return from.pixels + std::size_t{y} * from.stride;
  from.scaler->scale_row(y, from.pixels + from.scaler->source_rows(y).first * from.stride, from.stride, scratch);
  return scratch;
}

// One picture through the kept encoder, fed its planes one block row (16 luma rows) at a time.
// Rows and columns past the picture repeat its last ones, as the encoder pads its own input.
// False after libjpeg's error exit, with the encoder destroyed (a new one is made next time).
// Nothing here has a destructor: the error exit jumps back into this frame.
bool compress_raw(EncoderState& s, const RawSource& from) {
  if (setjmp(s.errors.back)) {
    jpeg_destroy_compress(&s.cinfo);
    s.created = false;
    return false;
  }
  if (!s.created) {
    s.cinfo.err = jpeg_std_error(&s.errors.manager);
    s.errors.manager.error_exit = jump_back;
    s.errors.manager.output_message = drop_message;
    s.cinfo.client_data = &s;
    jpeg_create_compress(&s.cinfo);
    s.created = true;
  }
  s.destination.init_destination = start_output;
  s.destination.empty_output_buffer = grow_output;
  s.destination.term_destination = end_output;
  s.cinfo.dest = &s.destination;
  set_thumbnail_parameters(s.cinfo, from.width, from.height, JCS_YCbCr);
  s.cinfo.raw_data_in = TRUE;
  jpeg_start_compress(&s.cinfo, TRUE);

  // Chroma blocks cover 16 picture columns; luma is written out to the same width.
  const std::size_t chroma_width = (std::size_t{from.width} + 15) / 16 * 8, luma_width = chroma_width * 2;
  std::uint8_t* luma = s.planes.data();
  std::uint8_t* cb = luma + 16 * luma_width;
  std::uint8_t* cr = cb + 8 * chroma_width;
  JSAMPROW luma_rows[16], cb_rows[8], cr_rows[8];
  JSAMPARRAY planes[3] = {luma_rows, cb_rows, cr_rows};
  for (std::uint32_t top = 0; top < from.height; top += 16) {
    for (std::uint32_t k = 0; k < 8; ++k) {
      const std::uint32_t y = top + 2 * k;
      if (y >= from.height) {
        luma_rows[2 * k] = luma_rows[2 * k + 1] = luma_rows[2 * k - 1];
        cb_rows[k] = cb_rows[k - 1];
        cr_rows[k] = cr_rows[k - 1];
        continue;
      }
      const std::uint8_t* a = target_row(from, y, s.scaled[0].data());
      const std::uint8_t* b = y + 1 < from.height ? target_row(from, y + 1, s.scaled[1].data()) : a;
      luma_rows[2 * k] = luma + 2 * k * luma_width;
      luma_rows[2 * k + 1] = luma_rows[2 * k] + luma_width;
      cb_rows[k] = cb + k * chroma_width;
      cr_rows[k] = cr + k * chroma_width;
      detail::bgrx_rows_to_ycc420({a, b, luma_rows[2 * k], luma_rows[2 * k + 1], cb_rows[k], cr_rows[k]},
                                  from.width, luma_width);
    }
    jpeg_write_raw_data(&s.cinfo, planes, 16);
  }
  jpeg_finish_compress(&s.cinfo);
  return true;
}

}  // namespace

std::optional<ThumbnailSize> thumbnail_size(std::uint32_t width, std::uint32_t height,
                                            std::uint32_t edge_limit) {
  if (width == 0 || height == 0 || edge_limit == 0) return std::nullopt;
  const double scale =
      std::min(static_cast<double>(edge_limit) / static_cast<double>(std::max(width, height)), 1.0);
  auto edge = [scale](std::uint32_t v) {
    const double scaled = std::clamp(std::round(static_cast<double>(v) * scale), 0.0,
                                     static_cast<double>(std::numeric_limits<std::uint32_t>::max()));
    return std::max(static_cast<std::uint32_t>(scaled), std::uint32_t{1});
  };
  return ThumbnailSize{edge(width), edge(height)};
}

mw::Bytes downscale_bgrx_to_rgb(std::span<const std::uint8_t> bgrx, std::uint32_t width,
                                std::uint32_t height, ThumbnailSize to) {
  if (to.width > width || to.height > height || !holds_pixels(bgrx, width, height, 4)) return {};
  return mw::box_scale_bgra(bgrx, width, height, to.width, to.height, mw::ScaledLayout::rgb);
}

std::optional<mw::Bytes> encode_thumbnail_jpeg(std::span<const std::uint8_t> rgb,
                                               std::uint32_t width, std::uint32_t height) {
  if (width == 0 || height == 0 || !holds_pixels(rgb, width, height, 3)) return std::nullopt;
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  const bool ok = compress(rgb.data(), width, height, &buffer, &size);
  const std::unique_ptr<unsigned char, decltype(&std::free)> owned(buffer, &std::free);
  if (!ok || !buffer) return std::nullopt;
  return mw::Bytes(buffer, buffer + size);
}

ThumbnailEncoder::ThumbnailEncoder() = default;
ThumbnailEncoder::ThumbnailEncoder(ThumbnailEncoder&&) noexcept = default;
ThumbnailEncoder& ThumbnailEncoder::operator=(ThumbnailEncoder&&) noexcept = default;
ThumbnailEncoder::~ThumbnailEncoder() = default;

std::optional<mw::Bytes> ThumbnailEncoder::encode(const std::uint8_t* pixels, std::size_t stride,
                                                  std::uint32_t width, std::uint32_t height, ThumbnailSize to) {
  if (to.width == 0 || to.height == 0 || to.width > width || to.height > height) return std::nullopt;
  std::optional<mw::BoxScaler> scaler;
  if (to.width != width || to.height != height) {
    scaler = mw::BoxScaler::plan(width, height, to.width, to.height, mw::ScaledLayout::bgra);
    if (!scaler) return std::nullopt;
  }
  if (!s_) s_ = std::make_unique<State>();
  State& s = *s_;
  // Every byte of these that the encoder reads is written first.
  const std::size_t chroma_width = (std::size_t{to.width} + 15) / 16 * 8;
  const std::size_t planes = 32 * chroma_width + 16 * chroma_width;
  if (s.planes.size() < planes) s.planes.resize(planes);
  if (scaler)
    for (auto& row : s.scaled)
      if (row.size() < scaler->target_row_bytes()) row.resize(scaler->target_row_bytes());
  if (s.out.size() < 65536) s.out.resize(65536);
  const RawSource from{pixels, stride, scaler ? &*scaler : nullptr, to.width, to.height};
  if (!compress_raw(s, from)) return std::nullopt;
  return mw::Bytes(s.out.begin(), s.out.begin() + static_cast<std::ptrdiff_t>(s.out_used));
}

std::optional<mw::Bytes> window_thumbnail_jpeg(std::span<const std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t edge_limit) {
  const auto size = thumbnail_size(width, height, edge_limit);
  if (!size || !holds_pixels(pixels, width, height, 4)) return std::nullopt;
  ThumbnailEncoder encoder;
  return encoder.encode(pixels.data(), std::size_t{width} * 4, width, height, *size);
}

}  // namespace mw::os
