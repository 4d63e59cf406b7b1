// Build step: draws the tray's 32 × 32 icon (a wave over a rounded tile) with Cairo and writes
// it as a PNG byte array into the header named on the command line.
#include <cairo.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "png_header.hpp"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: draw_tray_icon <header>\n");
    return 2;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 32, 32);
  cairo_t* cr = cairo_create(surface);
  // The tile.
  const double r = 7;
  cairo_new_sub_path(cr);
  cairo_arc(cr, 32 - r - 1, r + 1, r, -M_PI / 2, 0);
  cairo_arc(cr, 32 - r - 1, 32 - r - 1, r, 0, M_PI / 2);
  cairo_arc(cr, r + 1, 32 - r - 1, r, M_PI / 2, M_PI);
  cairo_arc(cr, r + 1, r + 1, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
  cairo_set_source_rgb(cr, 0.09, 0.45, 0.42);
  cairo_fill(cr);
  // Two waves, the lower one fainter.
  for (int k = 0; k < 2; ++k) {
    const double y = 13 + k * 7;
    cairo_move_to(cr, 6, y);
    cairo_curve_to(cr, 11, y - 6, 14, y - 6, 16, y);
    cairo_curve_to(cr, 18, y + 6, 21, y + 6, 26, y);
    cairo_set_line_width(cr, 3);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_set_source_rgba(cr, 1, 1, 1, k == 0 ? 1.0 : 0.6);
    cairo_stroke(cr);
  }
  cairo_destroy(cr);
  const bool written = mw::icon::write_png_header(surface, argv[1], "kTrayIconPng", "icon/draw_tray_icon.cpp");
  cairo_surface_destroy(surface);
  return written ? 0 : 1;
}
