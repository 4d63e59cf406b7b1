#include "mw/os/thumbnail.hpp"

#include <jpeglib.h>

#include <algorithm>
#include <cmath>
#include <csetjmp>
#include <cstdlib>
#include <limits>
#include <memory>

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
