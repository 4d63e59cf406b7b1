#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>

#include "mw/win/random.hpp"

namespace mw::win {
namespace {

// Two fills differ, and so do their last 32 bytes (a short fill would leave them as they were):
// 32 bytes alike by chance is out of the question.
TEST(Random, EachGeneratorFillsTheWholeBuffer) {
  for (auto generator : {&bcrypt_gen_random, &rtl_gen_random}) {
    std::array<std::uint8_t, 4096> first{}, second{};
    ASSERT_TRUE(generator(first));
    ASSERT_TRUE(generator(second));
    EXPECT_FALSE(std::equal(first.end() - 32, first.end(), second.end() - 32));
  }
  std::array<std::uint8_t, 64> out{};
  system_random(out);
  EXPECT_NE(out, (std::array<std::uint8_t, 64>{}));
}

}  // namespace
}  // namespace mw::win
