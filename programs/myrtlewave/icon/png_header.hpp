// The build tools' last step: a Cairo surface written as a PNG byte array into a header.
#pragma once

#include <cairo.h>

#include <cstdio>
#include <vector>

namespace mw::icon {

inline cairo_status_t collect_png(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<std::vector<unsigned char>*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// Writes `surface` as `inline constexpr unsigned char <name>[]` into `path`; false on failure.
inline bool write_png_header(cairo_surface_t* surface, const char* path, const char* name, const char* source) {
  std::vector<unsigned char> png;
  if (cairo_surface_write_to_png_stream(surface, collect_png, &png) != CAIRO_STATUS_SUCCESS) return false;
  std::FILE* out = std::fopen(path, "w");
  if (!out) return false;
  std::fprintf(out, "// Drawn at build time by %s.\n#pragma once\n\n", source);
  std::fprintf(out, "inline constexpr unsigned char %s[] = {", name);
  for (std::size_t i = 0; i < png.size(); ++i)
    std::fprintf(out, "%s%s%u", i == 0 ? "" : ",", i % 20 ? " " : "\n    ", png[i]);
  std::fprintf(out, "};\n");
  return std::fclose(out) == 0;
}

}  // namespace mw::icon
