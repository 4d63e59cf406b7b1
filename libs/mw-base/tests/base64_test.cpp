#include "mw/base/base64.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using ::testing::HasSubstr;

TEST(Base64, KnownVectors) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
      {"\xfb\xff\xbf", "+/+/"},
  };
  for (const auto& [plain, coded] : cases) {
    EXPECT_EQ(mw::base64_encode(mw::as_bytes(plain)), coded);
    auto back = mw::base64_decode(coded);
    ASSERT_TRUE(back) << coded << ": " << back.error();
    EXPECT_EQ(mw::as_text(*back), plain);
  }
}

TEST(Base64, EveryByteAndLengthRoundTrips) {
  mw::Bytes all(256);
  for (int i = 0; i < 256; ++i) all[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(i);
  for (std::size_t len = 0; len <= all.size(); ++len) {
    const std::span<const std::uint8_t> part(all.data() + (256 - len), len);
    auto back = mw::base64_decode(mw::base64_encode(part));
    ASSERT_TRUE(back) << len;
    EXPECT_TRUE(std::ranges::equal(*back, part)) << len;
  }
}

TEST(Base64, StrictDecoding) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"Zg", "invalid length"},           // padding missing
      {"Zm8", "invalid length"},
      {"Zg=", "invalid length"},
      {"Zg===", "invalid length"},        // surplus padding
      {"Zm9v====", "invalid padding"},
      {"Z===", "invalid padding"},
      {"Zg=A", "invalid padding"},        // padding inside the text
      {"Zg==Zm9v", "invalid padding"},
      {"Zh==", "non-zero trailing bits"},  // "f" with a stray low bit
      {"Zm9=", "non-zero trailing bits"},
      {"Zm-v", "invalid symbol '-'"},     // URL-safe alphabet is not ours
      {"Zm_v", "invalid symbol '_'"},
      {"Zm 9", "invalid symbol 0x20"},
      {"Zm9v\n", "invalid length"},
      {"Zm\xc3\xa9", "invalid symbol 0xc3"},
  };
  for (const auto& [text, fragment] : cases) {
    auto r = mw::base64_decode(text);
    ASSERT_FALSE(r) << text;
    EXPECT_THAT(r.error(), HasSubstr(fragment)) << text;
  }
}

}  // namespace
