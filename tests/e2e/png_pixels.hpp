// The RGB pixels of a PNG written by a program under test (rows packed, 3 bytes a pixel).
#pragma once

#include <png.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace mw::e2e {

// nullopt when the file cannot be read as a PNG.
inline std::optional<std::vector<std::uint8_t>> png_rgb_pixels(const std::string& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return std::nullopt;
  image.format = PNG_FORMAT_RGB;
  std::vector<std::uint8_t> pixels(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr)) return std::nullopt;
  return pixels;
}

}  // namespace mw::e2e
