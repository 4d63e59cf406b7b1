// Unicode text helpers shared by the wire protocol and the user interface.
//
// Texts are UTF-8 in std::string. Functions that transform text accept ill-formed input and
// treat each ill-formed sequence as U+FFFD (the replacement character), so a damaged text from
// the outside never makes them fail; is_valid_utf8 tells a caller that cares beforehand.
// Case mappings are the full Unicode mappings of the root locale (no language-specific rules):
// "ß" upper-cases to "SS", a capital sigma lower-cases to the final form at the end of a word.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace mw {

inline constexpr char32_t kReplacementCharacter = U'\uFFFD';

// ---- encoding forms --------------------------------------------------------------------------

// True when `s` is well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF).
bool is_valid_utf8(std::string_view s);

// `s` with every ill-formed sequence replaced by U+FFFD.
std::string to_valid_utf8(std::string_view s);

// One code point read from UTF-8: the value (U+FFFD for an ill-formed sequence) and how many
// bytes it took (at least 1 while input remains, so a loop always advances).
struct Utf8Step {
  char32_t code_point = 0;
  std::size_t length = 0;
  bool valid = false;
};
// Reads the code point that starts at s[offset]; offset must be below s.size().
Utf8Step decode_utf8(std::string_view s, std::size_t offset);

// Appends the UTF-8 form of `c` (U+FFFD when `c` is a surrogate or above U+10FFFF).
void append_utf8(std::string& out, char32_t c);

// Number of code points; each ill-formed sequence counts as one.
std::size_t count_code_points(std::string_view s);

// UTF-8 to UTF-16: nullopt when `s` is ill-formed; the lossy form substitutes U+FFFD.
std::optional<std::u16string> utf8_to_utf16(std::string_view s);
std::u16string utf8_to_utf16_lossy(std::string_view s);

// UTF-16 to UTF-8: nullopt on an unpaired surrogate; the lossy form substitutes U+FFFD.
std::optional<std::string> utf16_to_utf8(std::u16string_view s);
std::string utf16_to_utf8_lossy(std::u16string_view s);

// The platform's wide texts are UTF-16 units: char16_t in the stand-in, wchar_t on Windows.
// utf16_view sees one (null-terminated, or with its length) as UTF-16 without a copy, and
// wide_units hands UTF-16 to a call that takes the platform's type.
inline std::u16string_view utf16_view(const char16_t* units) { return units; }
inline std::u16string_view utf16_view(const char16_t* units, std::size_t size) { return {units, size}; }
#if defined(_WIN32)
static_assert(sizeof(wchar_t) == sizeof(char16_t));
inline std::u16string_view utf16_view(const wchar_t* units) {
  return {reinterpret_cast<const char16_t*>(units), std::char_traits<wchar_t>::length(units)};
}
inline std::u16string_view utf16_view(const wchar_t* units, std::size_t size) {
  return {reinterpret_cast<const char16_t*>(units), size};
}
inline const wchar_t* wide_units(std::u16string_view text) { return reinterpret_cast<const wchar_t*>(text.data()); }
#else
inline const char16_t* wide_units(std::u16string_view text) { return text.data(); }
#endif

// ---- character properties ------------------------------------------------------------------

bool is_white_space(char32_t c);  // Unicode White_Space
bool is_alphabetic(char32_t c);   // Unicode Alphabetic
bool is_numeric(char32_t c);      // general category Nd, Nl or No

// ---- case mapping (full mappings, root locale) ---------------------------------------------

// ASCII letters only, for names that Windows compares that way (file extensions, drive letters,
// de-duplication keys); every other byte is kept.
std::string ascii_lower(std::string_view s);
bool equal_ignoring_ascii_case(std::string_view a, std::string_view b);

std::string to_upper(std::string_view s);
std::string to_lower(std::string_view s);  // Final_Sigma applied
// Title case by word boundaries: each word's first cased letter in title case, the rest lower.
std::string to_title(std::string_view s);

// Full mapping of one code point taken alone, appended to `out` (so a lone capital sigma
// lower-cases to U+03C3, never to the final form).
void append_upper(std::string& out, char32_t c);
void append_lower(std::string& out, char32_t c);

// ---- white space and normalisation ---------------------------------------------------------

// `s` without White_Space characters at either end (inner text untouched).
std::string_view trim_white_space(std::string_view s);

// The words between runs of Unicode white space; none for a blank text. The words are views
// into `s`; an ill-formed byte is part of a word.
std::vector<std::string_view> split_white_space(std::string_view s);

// The first `count` code points of `s`; each byte of an ill-formed sequence counts as one.
std::string_view first_chars(std::string_view s, std::size_t count);

// Canonical composition (NFC).
std::string normalize_nfc(std::string_view s);
bool is_nfc(std::string_view s);

}  // namespace mw
