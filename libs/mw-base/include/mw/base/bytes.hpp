#pragma once
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace mw {

// Owned binary data. In JSON records it is a padded standard base64 string.
using Bytes = std::vector<std::uint8_t>;

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}
inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace mw
