// FormatMessageW with FORMAT_MESSAGE_FROM_SYSTEM: the system's text for an error code.
#pragma once

#include <optional>
#include <string>

#include "mw/win/error.hpp"

namespace mw::win {

// The text for a Win32 code or an HRESULT (as its bits), ending in CR LF as the system writes
// it; nullopt for a code the system has no text for. This platform knows the common codes only.
std::optional<std::u16string> format_message_from_system(DWORD code);

}  // namespace mw::win
