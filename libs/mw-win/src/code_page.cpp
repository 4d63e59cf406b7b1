#include "mw/win/code_page.hpp"

#include <algorithm>
#include <string>

#include "machine.hpp"
#include "utf16.hpp"

namespace mw::win {
namespace {

constexpr UINT kOemCodePage = 437;

// Code page 437, bytes 0x80 to 0xFF.
constexpr char16_t kCp437High[128] = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // B0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  // C8
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // D0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  // D8
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // E0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  // E8
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // F0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  // F8
};

int fail(DWORD code) {
  set_last_error(code);
  return 0;
}

}  // namespace

UINT get_oem_cp() {
  detail::enter_call("get_oem_cp");  // cannot fail on Windows; counted only
  return kOemCodePage;
}

int multi_byte_to_wide_char(UINT code_page, DWORD flags, std::string_view bytes,
                            std::span<char16_t> out) {
  if (auto fault = detail::enter_call("multi_byte_to_wide_char")) return fail(*fault);
  if (bytes.empty()) return fail(error_invalid_parameter);

  std::u16string wide;
  if (code_page == cp_oemcp || code_page == kOemCodePage) {
    wide.reserve(bytes.size());
    for (unsigned char b : bytes) wide.push_back(b < 0x80 ? char16_t{b} : kCp437High[b - 0x80]);
  } else if (code_page == cp_utf8) {
    wide = detail::utf8_to_utf16_lossy(bytes);
    // Well-formed UTF-8 survives the round trip unchanged; anything else was replaced.
    if ((flags & mb_err_invalid_chars) && detail::utf16_to_utf8_lossy(wide) != bytes)
      return fail(error_no_unicode_translation);
  } else {
    return fail(error_invalid_parameter);
  }

  if (out.empty()) return static_cast<int>(wide.size());
  if (out.size() < wide.size()) return fail(error_insufficient_buffer);
  std::copy(wide.begin(), wide.end(), out.begin());
  return static_cast<int>(wide.size());
}

}  // namespace mw::win
