#include "mw/win/code_page.hpp"

#include <iconv.h>

#include <string>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

std::u16string convert(UINT code_page, DWORD flags, std::string_view bytes) {
  const int n = multi_byte_to_wide_char(code_page, flags, bytes, {});
  if (n <= 0) return u"<failed>";
  std::u16string out(static_cast<std::size_t>(n), u'\0');
  EXPECT_EQ(multi_byte_to_wide_char(code_page, flags, bytes, out), n);
  return out;
}

// glibc's table of the code page is the oracle.
std::u16string iconv_cp437(std::string in) {
  iconv_t cd = ::iconv_open("UTF-16LE", "CP437");
  EXPECT_NE(cd, reinterpret_cast<iconv_t>(-1));
  std::string out(in.size() * 4, '\0');
  char* src = in.data();
  char* dst = out.data();
  std::size_t src_left = in.size(), dst_left = out.size();
  EXPECT_NE(::iconv(cd, &src, &src_left, &dst, &dst_left), static_cast<std::size_t>(-1));
  ::iconv_close(cd);
  std::u16string wide;
  for (std::size_t i = 0; i + 1 < out.size() - dst_left; i += 2)
    wide.push_back(static_cast<char16_t>(static_cast<unsigned char>(out[i]) |
                                         (static_cast<unsigned char>(out[i + 1]) << 8)));
  return wide;
}

TEST(CodePage, OemIs437AndMapsEveryByte) {
  testing::ScopedReset reset;
  EXPECT_EQ(get_oem_cp(), 437u);
  std::string all;
  for (int b = 1; b < 256; ++b) all.push_back(static_cast<char>(b));
  EXPECT_EQ(convert(cp_oemcp, 0, all), iconv_cp437(all));
  EXPECT_EQ(convert(437, 0, "\x82t\xE9 \r\n"), u"\u00E9t\u0398 \r\n");
}

TEST(CodePage, BufferProtocolAndFailures) {
  testing::ScopedReset reset;
  char16_t small[2];
  EXPECT_EQ(multi_byte_to_wide_char(cp_oemcp, 0, "abc", small), 0);
  EXPECT_EQ(get_last_error(), error_insufficient_buffer);
  EXPECT_EQ(multi_byte_to_wide_char(cp_oemcp, 0, "", {}), 0);
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
  EXPECT_EQ(multi_byte_to_wide_char(cp_acp, 0, "abc", {}), 0);
  EXPECT_EQ(get_last_error(), error_invalid_parameter);

  EXPECT_EQ(convert(cp_utf8, 0, "\xF0\x9F\x98\x80 \xFF"), u"\U0001F600 \uFFFD");
  EXPECT_EQ(multi_byte_to_wide_char(cp_utf8, mb_err_invalid_chars, "a\xFF", {}), 0);
  EXPECT_EQ(get_last_error(), error_no_unicode_translation);

  testing::fail_call("multi_byte_to_wide_char", error_not_enough_memory, 1);
  EXPECT_EQ(multi_byte_to_wide_char(cp_oemcp, 0, "abc", {}), 0);
  EXPECT_EQ(get_last_error(), error_not_enough_memory);
}

}  // namespace
}  // namespace mw::win
