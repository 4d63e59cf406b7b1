#include "folder_text.hpp"

#include <fmt/format.h>

#include "mw/base/text.hpp"

namespace mw::app {

std::expected<std::string, std::string> decode_path_utf16(std::u16string_view path) {
  std::string out;
  out.reserve(path.size());
  for (std::size_t i = 0; i < path.size(); ++i) {
    const char32_t unit = path[i];
    char32_t c = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((unit - 0xD800) << 10) + (path[i + 1] - 0xDC00);
      ++i;
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
      return std::unexpected(fmt::format("unpaired surrogate 0x{:04X} at index {}", static_cast<unsigned>(unit), i));
    }
    append_utf8(out, c);
  }
  return out;
}

std::string folder_display_text(std::string_view path) {
  std::string text = to_valid_utf8(path);
  constexpr std::string_view kUnc = R"(\\?\UNC\)";
  constexpr std::string_view kLong = R"(\\?\)";
  if (text.starts_with(kUnc)) return R"(\\)" + text.substr(kUnc.size());
  if (text.starts_with(kLong)) return text.substr(kLong.size());
  return text;
}

}  // namespace mw::app
