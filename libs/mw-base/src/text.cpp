#include "mw/base/text.hpp"

#include <algorithm>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>

#include <cstdint>

namespace mw {
namespace {

constexpr bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

bool is_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDFFF; }

// ICU's case mapping and normalisation expect well-formed input; ours may not be.
std::string well_formed(std::string_view s) {
  return is_valid_utf8(s) ? std::string(s) : to_valid_utf8(s);
}

icu::StringPiece piece(const std::string& s) {
  return icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size()));
}

// The UTF-8 of one code point, for mapping it in isolation.
std::string single(char32_t c) {
  std::string s;
  append_utf8(s, c);
  return s;
}

}  // namespace

Utf8Step decode_utf8(std::string_view s, std::size_t offset) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(s[offset + i]); };
  const std::size_t left = s.size() - offset;
  const unsigned char lead = at(0);
  if (lead < 0x80) return {lead, 1, true};

  // Expected length and the allowed range of the second byte (the ranges rule out overlong
  // forms, surrogates and values above U+10FFFF); an ill-formed sequence consumes its maximal
  // valid prefix, as the Unicode Standard recommends for substitution.
  std::size_t need = 0;
  unsigned char lo = 0x80, hi = 0xBF;
  char32_t value = 0;
  if (lead >= 0xC2 && lead <= 0xDF) {
    need = 2;
    value = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    need = 3;
    value = lead & 0x0F;
    if (lead == 0xE0) lo = 0xA0;
    if (lead == 0xED) hi = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    need = 4;
    value = lead & 0x07;
    if (lead == 0xF0) lo = 0x90;
    if (lead == 0xF4) hi = 0x8F;
  } else {
    return {kReplacementCharacter, 1, false};
  }
  for (std::size_t i = 1; i < need; ++i) {
    if (i >= left) return {kReplacementCharacter, i, false};
    const unsigned char b = at(i);
    if (i == 1 ? !is_continuation(b, lo, hi) : !is_continuation(b)) {
      return {kReplacementCharacter, i, false};
    }
    value = (value << 6) | (b & 0x3F);
  }
  return {value, need, true};
}

bool is_valid_utf8(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid) return false;
    i += step.length;
  }
  return true;
}

std::string to_valid_utf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    if (step.valid) {
      out.append(s.substr(i, step.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    i += step.length;
  }
  return out;
}

void append_utf8(std::string& out, char32_t c) {
  if (is_surrogate(c) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

std::size_t count_code_points(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); ++n) i += decode_utf8(s, i).length;
  return n;
}

namespace {

void append_utf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out.push_back(static_cast<char16_t>(c));
  } else {
    c -= 0x10000;
    out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
  }
}

std::optional<std::u16string> to_utf16(std::string_view s, bool lossy) {
  std::u16string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    if (!step.valid && !lossy) return std::nullopt;
    append_utf16(out, step.code_point);
    i += step.length;
  }
  return out;
}

std::optional<std::string> to_utf8(std::u16string_view s, bool lossy) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 &&
        s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (is_surrogate(c)) {
      if (!lossy) return std::nullopt;
      c = kReplacementCharacter;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace

std::optional<std::u16string> utf8_to_utf16(std::string_view s) { return to_utf16(s, false); }
std::u16string utf8_to_utf16_lossy(std::string_view s) { return *to_utf16(s, true); }
std::optional<std::string> utf16_to_utf8(std::u16string_view s) { return to_utf8(s, false); }
std::string utf16_to_utf8_lossy(std::u16string_view s) { return *to_utf8(s, true); }

bool is_white_space(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}
bool is_alphabetic(char32_t c) {
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}
bool is_numeric(char32_t c) { return (U_GET_GC_MASK(static_cast<UChar32>(c)) & U_GC_N_MASK) != 0; }

namespace {

enum class Case { Upper, Lower, Title };

void map_case(std::string& out, const std::string& src, Case which) {
  // The empty locale is ICU's root: full mappings, no language-specific rules.
  const std::size_t before = out.size();
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(src.size()));
  UErrorCode err = U_ZERO_ERROR;
  switch (which) {
    case Case::Upper: icu::CaseMap::utf8ToUpper("", 0, piece(src), sink, nullptr, err); break;
    case Case::Lower: icu::CaseMap::utf8ToLower("", 0, piece(src), sink, nullptr, err); break;
    case Case::Title:
      icu::CaseMap::utf8ToTitle("", 0, nullptr, piece(src), sink, nullptr, err);
      break;
  }
  // Failure here means ICU could not allocate; keep the text unmapped rather than lose it.
  if (U_FAILURE(err)) {
    out.resize(before);
    out.append(src);
  }
}

std::string mapped(std::string_view s, Case which) {
  std::string out;
  map_case(out, well_formed(s), which);
  return out;
}

}  // namespace

namespace {
char ascii_lower_char(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
}  // namespace

std::string ascii_lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = ascii_lower_char(c);
  return out;
}

bool equal_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return std::equal(a.begin(), a.end(), b.begin(), b.end(),
                    [](char x, char y) { return ascii_lower_char(x) == ascii_lower_char(y); });
}

std::string to_upper(std::string_view s) { return mapped(s, Case::Upper); }
std::string to_lower(std::string_view s) { return mapped(s, Case::Lower); }
std::string to_title(std::string_view s) { return mapped(s, Case::Title); }

void append_upper(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c));
    return;
  }
  map_case(out, single(c), Case::Upper);
}

void append_lower(std::string& out, char32_t c) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c));
    return;
  }
  map_case(out, single(c), Case::Lower);
}

std::string_view trim_white_space(std::string_view s) {
  std::size_t begin = s.size(), end = 0;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    // An ill-formed byte is not white space, so it is kept.
    if (!step.valid || !is_white_space(step.code_point)) {
      if (begin == s.size()) begin = i;
      end = i + step.length;
    }
    i += step.length;
  }
  return begin < end ? s.substr(begin, end - begin) : std::string_view{};
}

std::vector<std::string_view> split_white_space(std::string_view s) {
  std::vector<std::string_view> words;
  std::size_t start = std::string_view::npos;
  for (std::size_t i = 0; i < s.size();) {
    const Utf8Step step = decode_utf8(s, i);
    const bool space = step.valid && is_white_space(step.code_point);
    if (space && start != std::string_view::npos) {
      words.push_back(s.substr(start, i - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = i;
    }
    i += step.length;
  }
  if (start != std::string_view::npos) words.push_back(s.substr(start));
  return words;
}

std::string_view first_chars(std::string_view s, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < s.size(); ++n) {
    const Utf8Step step = decode_utf8(s, i);
    i += step.valid ? step.length : 1;
  }
  return s.substr(0, i);
}

std::string normalize_nfc(std::string_view s) {
  const std::string src = well_formed(s);
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return src;
  std::string out;
  icu::StringByteSink<std::string> sink(&out, static_cast<std::int32_t>(src.size()));
  nfc->normalizeUTF8(0, piece(src), sink, nullptr, err);
  return U_FAILURE(err) ? src : out;
}

bool is_nfc(std::string_view s) {
  if (!is_valid_utf8(s)) return false;
  UErrorCode err = U_ZERO_ERROR;
  const icu::Normalizer2* nfc = icu::Normalizer2::getNFCInstance(err);
  if (U_FAILURE(err)) return false;
  const bool yes = nfc->isNormalizedUTF8(
      icu::StringPiece(s.data(), static_cast<std::int32_t>(s.size())), err);
  return U_SUCCESS(err) && yes;
}

}  // namespace mw
