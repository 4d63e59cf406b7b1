#include <gtest/gtest.h>

#include <array>
#include <cstdint>

#include "mw/win/clock.hpp"
#include "mw/win/com.hpp"
#include "mw/win/code_page.hpp"
#include "mw/win/format_message.hpp"

namespace mw::win {
namespace {

// The wording is the system's own (Wine's differs from Windows'), so only its shape is checked.
TEST(SystemMessage, AKnownCodeHasTheSystemsTextAndAnUnknownOneNone) {
  for (const DWORD code : {error_file_not_found, static_cast<DWORD>(hresult_from_win32(error_access_denied))}) {
    const auto text = format_message_from_system(code);
    ASSERT_TRUE(text) << code;
    EXPECT_GT(text->size(), 4u) << code;
    EXPECT_TRUE(text->ends_with(u"\r\n")) << code;
    EXPECT_EQ(text->find(u'%'), std::u16string::npos) << code;  // no insert left unfilled
  }
  EXPECT_FALSE(format_message_from_system(0x2000FFFF));
}

TEST(CodePage, Utf8WithAnInvalidByteIsRefusedOrReplacedAsAsked) {
  const std::string_view bytes = "a\xC3\xA9\xFF" "b";  // a, é, a stray byte, b
  std::array<char16_t, 8> out{};
  EXPECT_EQ(multi_byte_to_wide_char(cp_utf8, mb_err_invalid_chars, bytes, out), 0);
  EXPECT_EQ(get_last_error(), error_no_unicode_translation);

  const int needed = multi_byte_to_wide_char(cp_utf8, 0, bytes, {});
  ASSERT_EQ(needed, 4);
  ASSERT_EQ(multi_byte_to_wide_char(cp_utf8, 0, bytes, out), 4);
  EXPECT_EQ(std::u16string_view(out.data(), 4), u"a\u00E9\uFFFDb");

  std::array<char16_t, 2> small{};
  EXPECT_EQ(multi_byte_to_wide_char(cp_utf8, 0, bytes, small), 0);
  EXPECT_EQ(get_last_error(), error_insufficient_buffer);
}

std::uint64_t file_time_now() {
  FILETIME t{};
  get_system_time_precise_as_file_time(&t);
  return (std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime;
}

TEST(Clock, SleepWaitsAndBothClocksMoveForward) {
  const std::uint64_t wall = file_time_now();
  const std::uint64_t ticks = get_tick_count64();
  EXPECT_GT(wall, 116'444'736'000'000'000ull);  // after 1970
  sleep(50);
  // The tick count may move in steps of the system timer (up to about 16 ms).
  EXPECT_GE(get_tick_count64() - ticks, 30u);
  EXPECT_GE(file_time_now() - wall, 30u * 10'000);
}

}  // namespace
}  // namespace mw::win
