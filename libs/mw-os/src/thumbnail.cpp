#include "mw/os/thumbnail.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <limits>
#include <memory>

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

// Division by a box's pixel count as a multiply and shift: with m = floor(2^40 / d) + 1 the
// quotient floor(x * m / 2^40) is exact for every x below 2^40 / d, which holds for sums of up
// to 255 * d when d is at most 65535. Larger boxes (a picture shrunk by more than 256 in both
// directions) divide.
class BoxDivider {
 public:
  explicit BoxDivider(u64 count)
      : count_(count), multiplier_(count <= kMaxFast ? (u64{1} << kShift) / count + 1 : 0) {}
  std::uint8_t operator()(u64 sum) const {
    return static_cast<std::uint8_t>(multiplier_ ? (sum * multiplier_) >> kShift : sum / count_);
  }

 private:
  static constexpr unsigned kShift = 40;
  static constexpr u64 kMaxFast = 65535;
  u64 count_;
  u64 multiplier_;
};

struct ColumnBox {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// Source columns or rows [floor(i * from / to), floor((i + 1) * from / to)) for target index i.
// When shrinking (to <= from) every such span has floor(from / to) or one more members, so none
// is empty.
std::vector<ColumnBox> boxes(std::uint32_t from, std::uint32_t to) {
  std::vector<ColumnBox> out(to);
  for (std::uint32_t i = 0; i < to; ++i) {
    const u64 first = u64{i} * from / to, end = (u64{i} + 1) * from / to;
    out[i] = {static_cast<std::uint32_t>(first), static_cast<std::uint32_t>(end - first)};
  }
  return out;
}

// One target row: the box's source rows added up column by column (all four bytes, so the
// loop is one straight run the vectoriser takes), then each box's columns added and divided.
// Acc is the narrowest type that holds 255 times the tallest box.
template <typename Acc>
void shrink(const std::uint8_t* src, std::uint32_t width, std::uint32_t height, ThumbnailSize to,
            std::uint8_t* out) {
  const std::size_t row_bytes = std::size_t{width} * 4;
  const std::vector<ColumnBox> cols = boxes(width, to.width), rows = boxes(height, to.height);
  const u64 narrow = width / to.width;  // the other column count is narrow + 1
  std::vector<Acc> sums(row_bytes);
  Acc* __restrict acc = sums.data();
  for (const ColumnBox& row : rows) {
    const std::uint8_t* __restrict first = src + row.first * row_bytes;
    for (std::size_t k = 0; k < row_bytes; ++k) acc[k] = first[k];
    for (std::uint32_t r = 1; r < row.count; ++r) {
      const std::uint8_t* __restrict more = first + r * row_bytes;
      for (std::size_t k = 0; k < row_bytes; ++k) acc[k] = static_cast<Acc>(acc[k] + more[k]);
    }
    const BoxDivider by_narrow(row.count * narrow), by_wide(row.count * (narrow + 1));
    for (const ColumnBox& col : cols) {
      const Acc* s = acc + std::size_t{col.first} * 4;
      u64 blue = 0, green = 0, red = 0;
      for (std::uint32_t k = 0; k < col.count; ++k, s += 4) {
        blue += s[0];
        green += s[1];
        red += s[2];
      }
      const BoxDivider& divide = col.count == narrow ? by_narrow : by_wide;
      out[0] = divide(red);
      out[1] = divide(green);
      out[2] = divide(blue);
      out += 3;
    }
  }
}

// libjpeg reports a fatal error through error_exit, which must not return: it jumps back to
// compress(), whose frame holds nothing with a destructor.
struct JpegErrors {
  jpeg_error_mgr manager;
  std::jmp_buf back;
};

[[noreturn]] void jump_back(j_common_ptr cinfo) {
  std::longjmp(reinterpret_cast<JpegErrors*>(cinfo->err)->back, 1);
}

void drop_message(j_common_ptr) {}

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
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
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
  if (width == 0 || height == 0 || to.width == 0 || to.height == 0 || to.width > width ||
      to.height > height || !holds_pixels(bgrx, width, height, 4))
    return {};
  mw::Bytes out(u64{to.width} * to.height * 3);
  if (to.width == width && to.height == height) {
    // Most windows fit the limit already: every box is one pixel, only the byte order changes.
    const std::uint8_t* __restrict src = bgrx.data();
    std::uint8_t* __restrict dst = out.data();
    for (u64 p = 0, n = u64{width} * height; p < n; ++p, src += 4, dst += 3) {
      dst[0] = src[2];
      dst[1] = src[1];
      dst[2] = src[0];
    }
    return out;
  }
  const u64 tallest = (u64{height} + to.height - 1) / to.height;
  if (tallest * 255 <= std::numeric_limits<std::uint16_t>::max())
    shrink<std::uint16_t>(bgrx.data(), width, height, to, out.data());
  else if (tallest * 255 <= std::numeric_limits<std::uint32_t>::max())
    shrink<std::uint32_t>(bgrx.data(), width, height, to, out.data());
  else
    shrink<u64>(bgrx.data(), width, height, to, out.data());
  return out;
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

std::optional<mw::Bytes> window_thumbnail_jpeg(std::span<const std::uint8_t> pixels,
                                               std::uint32_t width, std::uint32_t height,
                                               std::uint32_t edge_limit) {
  const auto size = thumbnail_size(width, height, edge_limit);
  if (!size || !holds_pixels(pixels, width, height, 4)) return std::nullopt;
  const mw::Bytes rgb = downscale_bgrx_to_rgb(pixels, width, height, *size);
  if (rgb.empty()) return std::nullopt;
  return encode_thumbnail_jpeg(rgb, size->width, size->height);
}

}  // namespace mw::os
