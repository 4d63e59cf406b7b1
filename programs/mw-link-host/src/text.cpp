#include "mw/link/text.hpp"

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link {
namespace {

struct Decoded {
  char32_t cp = 0;
  std::size_t len = 1;  // bytes taken: the character, or the maximal invalid subpart
  bool ok = false;
};

bool in(unsigned char b, unsigned lo, unsigned hi) { return b >= lo && b <= hi; }

// Strict UTF-8 (no overlongs, no surrogates, nothing above U+10FFFF).
Decoded decode_at(std::string_view s, std::size_t i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) return {b0, 1, true};
  std::size_t need = 0;
  unsigned lo = 0x80, hi = 0xBF;
  char32_t cp = 0;
  if (in(b0, 0xC2, 0xDF)) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (in(b0, 0xE0, 0xEF)) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (in(b0, 0xF0, 0xF4)) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    return {0, 1, false};
  }
  std::size_t k = 1;
  for (; k <= need; ++k) {
    if (i + k >= s.size()) return {0, k, false};
    const auto b = static_cast<unsigned char>(s[i + k]);
    const unsigned l = (k == 1) ? lo : 0x80, h = (k == 1) ? hi : 0xBF;
    if (!in(b, l, h)) return {0, k, false};
    cp = (cp << 6) | (b & 0x3F);
  }
  return {cp, need + 1, true};
}

}  // namespace

bool is_unicode_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

bool is_valid_utf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (!d.ok) return false;
    i += d.len;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    const Decoded d = decode_at(bytes, i);
    if (d.ok)
      out.append(bytes.substr(i, d.len));
    else
      out += "\xEF\xBF\xBD";
    i += d.len;
  }
  return out;
}

std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    const bool ws = d.ok && is_unicode_white_space(d.cp);
    if (ws && start != std::string_view::npos) {
      words.push_back(text.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!ws && start == std::string_view::npos) {
      start = i;
    }
    i += d.len;
  }
  if (start != std::string_view::npos) words.push_back(text.substr(start));
  return words;
}

std::string_view trim_white_space(std::string_view text) {
  std::size_t first = std::string_view::npos, end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const Decoded d = decode_at(text, i);
    if (!(d.ok && is_unicode_white_space(d.cp))) {
      if (first == std::string_view::npos) first = i;
      end = i + d.len;
    }
    i += d.len;
  }
  if (first == std::string_view::npos) return text.substr(0, 0);
  return text.substr(first, end - first);
}

std::string_view first_chars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) {
    const Decoded d = decode_at(text, i);
    i += d.ok ? d.len : 1;
  }
  return text.substr(0, i);
}

std::string escape_for_log(std::string_view text) { return mw::escape_for_log(text); }

std::string quote_for_log(std::string_view text) {
  // Backslashes are already doubled by the escape, so a quote can be marked unambiguously.
  std::string out = "\"";
  for (char c : mw::escape_for_log(text)) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += '"';
  return out;
}

}  // namespace mw::link
