// The message box (MessageBoxW).
//
// Nothing is shown on this platform: every call is recorded with its texts and style, and the
// answer is the button a test scripted (idok unless told otherwise), at once.
#pragma once

#include <cstdint>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

using UINT = std::uint32_t;
#if MW_WIN_REAL_SDK
using ::HWND;
#else
using HWND = void*;
#endif

inline constexpr UINT mb_ok = 0x00000000;
inline constexpr UINT mb_okcancel = 0x00000001;
inline constexpr UINT mb_yesno = 0x00000004;
inline constexpr UINT mb_iconerror = 0x00000010;
inline constexpr UINT mb_iconwarning = 0x00000030;
inline constexpr UINT mb_iconinformation = 0x00000040;

inline constexpr int idok = 1;
inline constexpr int idcancel = 2;
inline constexpr int idyes = 6;
inline constexpr int idno = 7;

// The button the user chose, or 0 with the last error set when the box could not be shown.
int message_box(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type);

}  // namespace mw::win
