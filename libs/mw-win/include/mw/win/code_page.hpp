// Code page conversion (MultiByteToWideChar, GetOEMCP).
//
// The OEM code page is the console's: Windows programs such as the system's command-line tools
// write their messages in it. This machine is rendered as a US-English Windows, whose OEM code
// page is 437: every byte maps to one character (0x00 to 0x7F as in ASCII, 0x80 to 0xFF to
// the code page's letters, box drawing and symbols), so a conversion from it never fails.
// The code pages accepted are cp_oemcp, 437 and cp_utf8; any other (the ANSI code page
// included) fails with error_invalid_parameter.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

using UINT = std::uint32_t;

inline constexpr DWORD error_no_unicode_translation = 1113;

inline constexpr UINT cp_acp = 0;
inline constexpr UINT cp_oemcp = 1;
inline constexpr UINT cp_utf8 = 65001;
inline constexpr DWORD mb_err_invalid_chars = 0x00000008;

// GetOEMCP.
UINT get_oem_cp();

// MultiByteToWideChar over exactly `bytes` (no terminator is looked for). With an empty `out`
// returns the number of UTF-16 units needed; otherwise writes them and returns their number.
// Returns 0 with the last error set on failure: error_invalid_parameter for empty input or an
// unknown code page, error_insufficient_buffer when `out` is too small, and, from UTF-8 with
// mb_err_invalid_chars, error_no_unicode_translation for an ill-formed sequence (without that
// flag each ill-formed sequence becomes U+FFFD).
int multi_byte_to_wide_char(UINT code_page, DWORD flags, std::string_view bytes,
                            std::span<char16_t> out);

}  // namespace mw::win
