#include "mw/base/log_text.hpp"

#include <gtest/gtest.h>

namespace {

TEST(EscapeForLog, KeepsPrintableTextAndEscapesTheRest) {
  struct Case {
    std::string_view in;
    std::string_view out;
  };
  const Case cases[] = {
      {"viewer joined", "viewer joined"},
      {"caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD \xF0\x9F\x98\x80"},
      {"a\\b", "a\\\\b"},
      {"line\n[host] forged", "line\\x0A[host] forged"},
      {"tab\there\r", "tab\\x09here\\x0D"},
      {std::string_view("nul\0!", 5), "nul\\x00!"},
      {"del\x7F", "del\\x7F"},
      {"c1 \xC2\x85", "c1 \\xC2\\x85"},                 // U+0085 next line
      {"sep \xE2\x80\xA8", "sep \\xE2\\x80\\xA8"},      // U+2028
      {"rlo \xE2\x80\xAE", "rlo \\xE2\\x80\\xAE"},      // U+202E
      {"iso \xE2\x81\xA6", "iso \\xE2\\x81\\xA6"},      // U+2066
      {"bad \xFF\xFE", "bad \\xFF\\xFE"},
      {"cut \xE4\xBD", "cut \\xE4\\xBD"},               // truncated sequence at the end
      {"overlong \xC0\xAF", "overlong \\xC0\\xAF"},
      {"surrogate \xED\xA0\x80", "surrogate \\xED\\xA0\\x80"},
      {"\\x41", "\\\\x41"},                              // a literal escape cannot be forged
  };
  for (const auto& c : cases) EXPECT_EQ(mw::escape_for_log(c.in), c.out) << c.in;
}

TEST(QuoteForLog, StaysOneUnambiguousLine) {
  struct Case {
    std::string in, quoted;
  };
  const Case cases[] = {
      {"plain text", "\"plain text\""},
      {"", "\"\""},
      {"a\nb", "\"a\\x0Ab\""},
      {"q\"b\\", "\"q\\\"b\\\\\""},
      {"\\\"", "\"\\\\\\\"\""},  // a backslash then a quote: neither can end the quoted text
      {"caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD", "\"caf\xC3\xA9 \xE4\xBD\xA0\xE5\xA5\xBD\""},
      {"\xff", "\"\\xFF\""},
  };
  for (const auto& c : cases) EXPECT_EQ(mw::quote_for_log(c.in), c.quoted);
}

TEST(DurationText, LargestWholeUnitWithTheFractionItNeeds) {
  struct Case {
    std::uint64_t secs;
    std::uint32_t nanos;
    std::string_view out;
  };
  const Case cases[] = {
      {8, 250'000'000, "8.25s"},
      {8, 0, "8s"},
      {15, 1, "15.000000001s"},
      {18'446'744'073'709'551, 615'000'000, "18446744073709551.615s"},
      {0, 100'000'000, "100ms"},
      {0, 1'500'000, "1.5ms"},
      {0, 1'000'001, "1.000001ms"},
      {0, 2'500, "2.5µs"},
      {0, 999, "999ns"},
      {0, 0, "0ns"},
  };
  for (const auto& c : cases) EXPECT_EQ(mw::duration_text(c.secs, c.nanos), c.out) << c.out;
}

}  // namespace
