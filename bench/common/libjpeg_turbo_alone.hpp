// libjpeg-turbo as it comes, the baseline the thumbnail benchmarks measure our encoder
// against: its defaults at quality 72, packed RGB into its memory destination.
#pragma once

#include <jpeglib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace mw::bench {

// The JPEG's size in bytes (the bytes themselves are dropped).
inline unsigned long libjpeg_turbo_alone(const std::uint8_t* rgb, std::uint32_t width, std::uint32_t height) {
  jpeg_compress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_compress(&cinfo);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&cinfo, &out, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, 72, TRUE);
  jpeg_start_compress(&cinfo, TRUE);
  while (cinfo.next_scanline < cinfo.image_height) {
    JSAMPROW row = const_cast<JSAMPLE*>(rgb + std::size_t{cinfo.next_scanline} * width * 3);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::free(out);
  return size;
}

}  // namespace mw::bench
