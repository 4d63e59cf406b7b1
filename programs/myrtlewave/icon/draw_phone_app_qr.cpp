// Build step: the phone-app window's QR code of the store page, 310 × 310 pixels with its quiet
// zone inside, dark modules on white, written as a PNG byte array into the header named on the
// command line.
#include <cairo.h>
#include <qrencode.h>

#include <cstdio>
#include <vector>

#include "png_header.hpp"

namespace {

constexpr int kSize = 310;
constexpr int kQuietModules = 4;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: draw_phone_app_qr <address> <header>\n");
    return 2;
  }
  QRcode* code = QRcode_encodeString(argv[1], 0, QR_ECLEVEL_M, QR_MODE_8, 1);
  if (!code) return 1;
  const int modules = code->width;
  const int scale = kSize / (modules + 2 * kQuietModules);
  if (scale < 1) return 1;
  const int offset = (kSize - modules * scale) / 2;
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kSize, kSize);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  for (int y = 0; y < modules; ++y)
    for (int x = 0; x < modules; ++x)
      if (code->data[y * modules + x] & 1) cairo_rectangle(cr, offset + x * scale, offset + y * scale, scale, scale);
  cairo_fill(cr);
  cairo_destroy(cr);
  QRcode_free(code);
  const bool written = mw::icon::write_png_header(surface, argv[2], "kPhoneAppQrPng", "icon/draw_phone_app_qr.cpp");
  cairo_surface_destroy(surface);
  return written ? 0 : 1;
}
