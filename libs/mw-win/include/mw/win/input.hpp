// Synthesised keyboard and mouse input (SendInput).
//
// Nothing reaches a real input queue on this platform: every call is recorded with each INPUT
// as given, in order, and the keyboard part is played into the simulated focused text box when a
// test (or the "text_box" entry of desktop.json) put one there, which answers Ctrl+C and Ctrl+V
// through the simulated clipboard as a Windows edit control does. Tests read the record through
// mw/win/testing.hpp; a paste also logs the box's new text to desktop-log.jsonl.
#pragma once

#include <cstdint>
#include <cstring>

#include "mw/win/error.hpp"

namespace mw::win {

using UINT = std::uint32_t;
using WORD = std::uint16_t;
#if MW_WIN_REAL_SDK
using ::LONG;
#else
using LONG = std::int32_t;
#endif
using ULONG_PTR = std::uintptr_t;

inline constexpr DWORD input_mouse = 0;
inline constexpr DWORD input_keyboard = 1;

inline constexpr DWORD keyeventf_extendedkey = 0x0001;
inline constexpr DWORD keyeventf_keyup = 0x0002;
inline constexpr DWORD keyeventf_unicode = 0x0004;
inline constexpr DWORD keyeventf_scancode = 0x0008;

inline constexpr DWORD mouseeventf_move = 0x0001;
inline constexpr DWORD mouseeventf_leftdown = 0x0002;
inline constexpr DWORD mouseeventf_leftup = 0x0004;
inline constexpr DWORD mouseeventf_rightdown = 0x0008;
inline constexpr DWORD mouseeventf_rightup = 0x0010;
inline constexpr DWORD mouseeventf_wheel = 0x0800;
inline constexpr DWORD mouseeventf_hwheel = 0x1000;
inline constexpr DWORD mouseeventf_virtualdesk = 0x4000;
inline constexpr DWORD mouseeventf_absolute = 0x8000;

inline constexpr WORD vk_control = 0x11;
inline constexpr WORD vk_lcontrol = 0xA2;
inline constexpr WORD vk_rcontrol = 0xA3;

struct MOUSEINPUT {
  LONG dx = 0;
  LONG dy = 0;
  DWORD mouseData = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

struct KEYBDINPUT {
  WORD wVk = 0;
  WORD wScan = 0;
  DWORD dwFlags = 0;
  DWORD time = 0;
  ULONG_PTR dwExtraInfo = 0;
};

struct INPUT {
  DWORD type = input_keyboard;
  union {
    MOUSEINPUT mi;
    KEYBDINPUT ki;
  };
  // All bytes zero, so whichever member is then filled in has no stale bytes in its fields.
  INPUT() { std::memset(static_cast<void*>(this), 0, sizeof(INPUT)); }
};

// SendInput: the number of inputs inserted (all of them here), or 0 with the last error set when
// the call fails (a scripted fault, or a size that is not sizeof(INPUT)).
UINT send_input(UINT count, const INPUT* inputs, int size);

}  // namespace mw::win
