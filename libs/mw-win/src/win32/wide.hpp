// Internal to the Windows side: the layer's UTF-16 texts as the W calls take them, and the
// owner-only security descriptor that files and folders holding secrets are created with.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <string_view>

#include "mw/base/win32/owner_only.hpp"

namespace mw::win::detail {

// char16_t and wchar_t are both UTF-16 units here; a copy also gives the call its terminator.
inline std::wstring wide(std::u16string_view text) { return std::wstring(text.begin(), text.end()); }

// The layer's UTF-16 text as the W calls read or fill it, in place. A name may also be an atom or
// a resource number in a pointer (MAKEINTATOM), or null, which must reach the call unchanged, so
// this is no copy.
inline const wchar_t* w(const char16_t* text) { return reinterpret_cast<const wchar_t*>(text); }
inline wchar_t* w(char16_t* text) { return reinterpret_cast<wchar_t*>(text); }

// A W call's argument that is null when the layer's text is empty.
inline const wchar_t* or_null(const std::wstring& text) { return text.empty() ? nullptr : text.c_str(); }

// The owner-only descriptor is mw-base's (its file helpers give it to new files too).
using ::mw::win32::owner_only_descriptor;
using ::mw::win32::SecurityDescriptor;

}  // namespace mw::win::detail
