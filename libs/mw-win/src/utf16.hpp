// Internal: UTF-16 <-> UTF-8 for the stand-in's own storage (names in hive files and object
// names), through mw-base's conversion. Unpaired surrogates and ill-formed UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "mw/base/text.hpp"

namespace mw::win::detail {

using mw::utf16_to_utf8_lossy;
using mw::utf8_to_utf16_lossy;
// The little-endian bytes of `s` and a terminating zero unit: how a reg_sz value is stored.
std::vector<std::uint8_t> utf16_bytes_with_nul(std::u16string_view s);

}  // namespace mw::win::detail
