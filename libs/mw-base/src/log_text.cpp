#include "mw/base/log_text.hpp"

#include <fmt/format.h>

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

std::string duration_text(std::uint64_t secs, std::uint32_t nanos) {
  const auto with_fraction = [](std::uint64_t whole, std::uint64_t frac, int width,
                                std::string_view unit) {
    std::string out = fmt::format("{}", whole);
    if (frac != 0) {
      std::string digits = fmt::format("{:0{}}", frac, width);
      while (digits.back() == '0') digits.pop_back();
      out += '.';
      out += digits;
    }
    out += unit;
    return out;
  };
  if (secs > 0) return with_fraction(secs, nanos, 9, "s");
  if (nanos >= 1'000'000) return with_fraction(nanos / 1'000'000, nanos % 1'000'000, 6, "ms");
  if (nanos >= 1'000) return with_fraction(nanos / 1'000, nanos % 1'000, 3, "µs");
  return fmt::format("{}ns", nanos);
}

}  // namespace mw
