// Any byte stream: every unit is a non-empty piece of the input that holds no start code of
// its own, and the units appear in the input in order.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstdlib>
#include <span>

#include "mw/mirror/capture.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);
  std::size_t at = 0;
  for (const auto& unit : mw::mirror::split_annexb(in)) {
    if (unit.empty()) std::abort();
    for (std::size_t i = 0; i + 3 <= unit.size(); ++i)
      if (unit[i] == 0 && unit[i + 1] == 0 && unit[i + 2] == 1) std::abort();
    bool found = false;
    for (; at + unit.size() <= size; ++at)
      if (std::equal(unit.begin(), unit.end(), in.begin() + static_cast<std::ptrdiff_t>(at))) {
        found = true;
        at += unit.size();
        break;
      }
    if (!found) std::abort();
  }
  return 0;
}
