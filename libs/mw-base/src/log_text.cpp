#include "mw/base/log_text.hpp"

#include "mw/base/text.hpp"

namespace mw {
namespace {

bool must_escape(char32_t c) {
  return c < 0x20 || (c >= 0x7F && c <= 0x9F) || c == 0x2028 || c == 0x2029 ||
         (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069);
}

void append_hex(std::string& out, unsigned char b) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  out += "\\x";
  out.push_back(kHex[b >> 4]);
  out.push_back(kHex[b & 0x0F]);
}

}  // namespace

std::string escape_for_log(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    if (text[i] == '\\') {
      out += "\\\\";
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(text, i);
    const std::size_t len = step.length == 0 ? 1 : step.length;
    if (!step.valid || must_escape(step.code_point)) {
      for (std::size_t k = i; k < i + len && k < text.size(); ++k)
        append_hex(out, static_cast<unsigned char>(text[k]));
    } else {
      out.append(text.substr(i, len));
    }
    i += len;
  }
  return out;
}

std::string quote_for_log(std::string_view text) {
  std::string out = "\"";
  for (char c : escape_for_log(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace mw
