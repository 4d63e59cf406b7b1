#include "mw/base/numeric.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

using i32 = std::numeric_limits<std::int32_t>;
using i64 = std::numeric_limits<std::int64_t>;

TEST(SaturatingTrunc, CutsTowardZeroAndHoldsAtTheEnds) {
  constexpr double nan = std::numeric_limits<double>::quiet_NaN(), inf = std::numeric_limits<double>::infinity();
  const struct {
    double in;
    std::int64_t to64;
    std::int32_t to32;
  } cases[] = {
      {2.9, 2, 2},
      {-2.9, -2, -2},
      {nan, 0, 0},
      {inf, i64::max(), i32::max()},
      {-inf, i64::min(), i32::min()},
      {2147483647.0, 2147483647, i32::max()},
      {2147483648.0, 2147483648, i32::max()},
      {-2147483649.0, -2147483649, i32::min()},
      {9223372036854775808.0, i64::max(), i32::max()},  // 2^63, one past the 64-bit end
      {-9223372036854775808.0, i64::min(), i32::min()},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mw::saturating_trunc<std::int64_t>(c.in), c.to64) << c.in;
    EXPECT_EQ(mw::saturating_trunc<std::int32_t>(c.in), c.to32) << c.in;
  }
  // A float holds 2^31 - 1 only as 2^31, which is past the end.
  EXPECT_EQ(mw::saturating_trunc<std::int32_t>(2147483647.0f), i32::max());
  EXPECT_EQ(mw::saturating_trunc<std::int32_t>(std::numeric_limits<float>::quiet_NaN()), 0);
}

}  // namespace
