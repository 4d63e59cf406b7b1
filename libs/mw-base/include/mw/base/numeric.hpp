// Floating-point figures turned into integers without undefined behaviour: a value past either
// end of the integer's range gives that end, and NaN gives 0.
#pragma once

#include <cmath>
#include <concepts>
#include <limits>

namespace mw {

// The fraction is cut toward zero. Round or floor first for those.
template <std::integral Int, std::floating_point Float>
constexpr Int saturating_trunc(Float v) {
  if (std::isnan(v)) return 0;
  if (v >= static_cast<Float>(std::numeric_limits<Int>::max())) return std::numeric_limits<Int>::max();
  if (v <= static_cast<Float>(std::numeric_limits<Int>::min())) return std::numeric_limits<Int>::min();
  return static_cast<Int>(v);
}

}  // namespace mw
