// Synthesised input with SendInput.
#include "mw/win/input.hpp"

#include <windows.h>

#include <cstddef>

namespace mw::win {

// The layer's INPUT is laid out as the system's (it only adds a zeroing constructor).
static_assert(sizeof(INPUT) == sizeof(::INPUT));
static_assert(offsetof(INPUT, mi) == offsetof(::INPUT, mi) && offsetof(INPUT, ki) == offsetof(::INPUT, ki));
static_assert(sizeof(MOUSEINPUT) == sizeof(::MOUSEINPUT) && sizeof(KEYBDINPUT) == sizeof(::KEYBDINPUT));
static_assert(offsetof(MOUSEINPUT, dwExtraInfo) == offsetof(::MOUSEINPUT, dwExtraInfo));
static_assert(offsetof(KEYBDINPUT, dwExtraInfo) == offsetof(::KEYBDINPUT, dwExtraInfo));

UINT send_input(UINT count, const INPUT* inputs, int size) {
  // The system's SendInput takes a non-const array it does not write.
  return ::SendInput(count, const_cast<::INPUT*>(reinterpret_cast<const ::INPUT*>(inputs)), size);
}

}  // namespace mw::win
