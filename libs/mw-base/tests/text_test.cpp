#include "mw/base/text.hpp"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace {

using namespace std::string_literals;

TEST(Utf8, ValidityAndRepair) {
  struct Case {
    std::string in;
    bool valid;
    std::string repaired;
  };
  const Case cases[] = {
      {"", true, ""},
      {"plain", true, "plain"},
      {"\xC3\xA9t\xC3\xA9", true, "\xC3\xA9t\xC3\xA9"},           // été
      {"\xF0\x9F\x98\x80", true, "\xF0\x9F\x98\x80"},             // U+1F600
      {"\xC0\xAF", false, "\xEF\xBF\xBD\xEF\xBF\xBD"},            // overlong "/"
      {"\xED\xA0\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate D800
      {"\xF4\x90\x80\x80", false, "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // >10FFFF
      {"a\xE2\x82", false, "a\xEF\xBF\xBD"},                      // truncated: one U+FFFD
      {"\xE2\x82x", false, "\xEF\xBF\xBDx"},                      // cut short by ASCII
      {"\xFF", false, "\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mw::is_valid_utf8(c.in), c.valid) << c.in;
    EXPECT_EQ(mw::to_valid_utf8(c.in), c.repaired) << c.in;
  }
}

TEST(Utf8, CountsCodePoints) {
  EXPECT_EQ(mw::count_code_points(""), 0u);
  EXPECT_EQ(mw::count_code_points("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 4u);  // a é € 😀
  EXPECT_EQ(mw::count_code_points("a\xE2\x82"), 2u);  // the broken tail counts as one
}

TEST(Utf16, RoundTripsAndRefusesUnpairedSurrogates) {
  const std::string text = "a\xC3\xA9\xF0\x9F\x98\x80";  // a é 😀
  const auto wide = mw::utf8_to_utf16(text);
  ASSERT_TRUE(wide.has_value());
  EXPECT_EQ(*wide, u"a\u00E9\U0001F600");
  EXPECT_EQ(wide->size(), 4u);  // the emoji is a surrogate pair
  EXPECT_EQ(mw::utf16_to_utf8(*wide), text);

  EXPECT_FALSE(mw::utf8_to_utf16("\xC3").has_value());
  EXPECT_EQ(mw::utf8_to_utf16_lossy("x\xC3"), u"x\uFFFD");

  const std::u16string lone_high = u"a"s + char16_t(0xD83D) + u"b";
  const std::u16string lone_low = std::u16string(1, char16_t(0xDE00));
  EXPECT_FALSE(mw::utf16_to_utf8(lone_high).has_value());
  EXPECT_FALSE(mw::utf16_to_utf8(lone_low).has_value());
  EXPECT_EQ(mw::utf16_to_utf8_lossy(lone_high), "a\xEF\xBF\xBD" "b");
}

TEST(CaseMapping, UsesFullRootMappings) {
  struct Case {
    std::string_view in, upper, lower;
  };
  const Case cases[] = {
      {"Straße", "STRASSE", "straße"},
      {"ΟΔΟΣ", "ΟΔΟΣ", "οδο\u03C2"},                // final sigma at the end of the word
      {"Σ", "Σ", "σ"},                          // a lone sigma is not final
      {"ΣΑΣ ΟΣ.", "ΣΑΣ ΟΣ.", "σα\u03C2 ο\u03C2."},
      {"İ", "İ", "i\u0307"},                    // root locale: no Turkish rule
      {"ﬁ", "FI", "ﬁ"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mw::to_upper(c.in), c.upper) << c.in;
    EXPECT_EQ(mw::to_lower(c.in), c.lower) << c.in;
  }
  EXPECT_EQ(mw::to_title("hello wORLD ǆemal"), "Hello World ǅemal");
  EXPECT_EQ(mw::to_upper("a\xFF" "b"), "A\xEF\xBF\xBD" "B");
}

TEST(CaseMapping, SingleCodePointsMapInIsolation) {
  std::string out;
  mw::append_upper(out, U'ß');
  mw::append_upper(out, U'q');
  mw::append_lower(out, U'Σ');  // never the final form when taken alone
  mw::append_lower(out, U'Q');
  mw::append_upper(out, U'7');
  EXPECT_EQ(out, "SSQσq7");
}

TEST(Properties, WhiteSpaceLettersAndDigits) {
  for (char32_t c : {U'\t', U'\n', U'\v', U'\f', U'\r', U' ', U'\u0085', U'\u00A0', U'\u1680',
                     U'\u2000', U'\u200A', U'\u2028', U'\u2029', U'\u202F', U'\u205F', U'\u3000'}) {
    EXPECT_TRUE(mw::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  for (char32_t c : {U'a', U'\u200B', U'\uFEFF', U'\u180E'}) {
    EXPECT_FALSE(mw::is_white_space(c)) << std::hex << static_cast<unsigned>(c);
  }
  EXPECT_TRUE(mw::is_alphabetic(U'é'));
  EXPECT_TRUE(mw::is_alphabetic(U'中'));
  EXPECT_FALSE(mw::is_alphabetic(U'3'));
  EXPECT_TRUE(mw::is_numeric(U'3'));       // Nd
  EXPECT_TRUE(mw::is_numeric(U'Ⅻ'));       // Nl
  EXPECT_TRUE(mw::is_numeric(U'½'));       // No
  EXPECT_FALSE(mw::is_numeric(U'一'));     // numeric value, but a letter by category
}

TEST(Trim, RemovesWhiteSpaceAtBothEndsOnly) {
  EXPECT_EQ(mw::trim_white_space(" \t a \n b\u00A0"), "a \n b");
  EXPECT_EQ(mw::trim_white_space("\u3000\u2028x\u205F"), "x");
  EXPECT_EQ(mw::trim_white_space(" \u00A0\n"), "");
  EXPECT_EQ(mw::trim_white_space(""), "");
  EXPECT_EQ(mw::trim_white_space(" \xFF "), "\xFF");  // ill-formed bytes are content
}

TEST(Words, SplitAtWhiteSpaceAndCutByCodePoints) {
  // U+2003 is white space and splits; U+200B is not and stays in its word.
  const auto words = mw::split_white_space("  a\u2003b \n c\u200B");
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c\u200B");
  EXPECT_TRUE(mw::split_white_space("\u00A0 ").empty());
  EXPECT_EQ(mw::split_white_space("\xFF x").size(), 2u);
  EXPECT_EQ(mw::first_chars("h\u00E9llo", 2), "h\u00E9");
  EXPECT_EQ(mw::first_chars("ab", 5), "ab");
  EXPECT_EQ(mw::first_chars("\xE2\x82x", 2), "\xE2\x82");  // each ill-formed byte counts as one
}

TEST(Normalisation, ComposesCanonically) {
  EXPECT_EQ(mw::normalize_nfc("e\u0301"), "\u00E9");
  EXPECT_EQ(mw::normalize_nfc("\u1100\u1161"), "\uAC00");  // Hangul jamo compose
  EXPECT_EQ(mw::normalize_nfc("\u212B"), "\u00C5");       // Angstrom sign is a singleton
  EXPECT_TRUE(mw::is_nfc("\u00E9"));
  EXPECT_FALSE(mw::is_nfc("e\u0301"));
  EXPECT_FALSE(mw::is_nfc("\xFF"));
}

}  // namespace
