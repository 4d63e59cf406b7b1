#include "mw/link/text.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

// The escape itself is mw-base's; what matters here is the quoted form built on it.
TEST(LogText, QuotedFormStaysOneUnambiguousLine) {
  struct Case {
    std::string in, quoted;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"a\nb", "\"a\\x0Ab\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\\\"", "\"\\\\\\\"\""},  // a backslash then a quote: neither can end the quoted text
      {"caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "\"café 你好\""},
      {"\xff", "\"\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(quote_for_log(c.in), c.quoted);
  EXPECT_EQ(escape_for_log("a\r\nb\xE2\x80\xAE"), "a\\x0D\\x0Ab\\xE2\\x80\\xAE");
}

TEST(LogText, Utf8) {
  EXPECT_TRUE(is_valid_utf8("héllo \xF0\x9F\x98\x80"));
  EXPECT_FALSE(is_valid_utf8("\xC0\x80"));          // overlong
  EXPECT_FALSE(is_valid_utf8("\xF4\x90\x80\x80"));  // above U+10FFFF
  EXPECT_FALSE(is_valid_utf8("\xE2\x82"));          // cut short
  // One replacement per maximal invalid subpart.
  EXPECT_EQ(utf8_lossy("a\xE2\x82" "b\xff\xfe" "c"), "a\uFFFD" "b\uFFFD\uFFFD" "c");
  EXPECT_EQ(utf8_lossy("ok"), "ok");
}

TEST(LogText, WhiteSpace) {
  EXPECT_EQ(trim_white_space(" \t\xE3\x80\x80x y\xC2\x85\n"), "x y");
  EXPECT_EQ(trim_white_space(" \t "), "");
  EXPECT_EQ(trim_white_space("\xff "), "\xff");
  const auto words = split_white_space("  a\xE2\x80\x83" "b \n c\xE2\x80\x8B");  // U+2003 splits, U+200B does not
  ASSERT_EQ(words.size(), 3u);
  EXPECT_EQ(words[0], "a");
  EXPECT_EQ(words[1], "b");
  EXPECT_EQ(words[2], "c\xE2\x80\x8B");
  EXPECT_TRUE(split_white_space("\xC2\xA0 ").empty());
  EXPECT_EQ(first_chars("héllo", 2), "hé");
  EXPECT_EQ(first_chars("ab", 5), "ab");
}

}  // namespace
}  // namespace mw::link
