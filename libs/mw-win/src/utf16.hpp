// Internal: UTF-16 <-> UTF-8 for the stand-in's own storage (names in hive files and object
// names). Unpaired surrogates and ill-formed UTF-8 become U+FFFD.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace mw::win::detail {

std::string utf16_to_utf8_lossy(std::u16string_view s);
std::u16string utf8_to_utf16_lossy(std::string_view s);
// The little-endian bytes of `s` and a terminating zero unit: how a reg_sz value is stored.
std::vector<std::uint8_t> utf16_bytes_with_nul(std::u16string_view s);

}  // namespace mw::win::detail
