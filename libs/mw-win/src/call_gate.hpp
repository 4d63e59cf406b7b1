// Internal: the entry check of every stand-in call (counting and scripted failures).
#pragma once

#include <optional>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win::detail {

// Counts the call; returns the scripted error code when the call must fail now.
std::optional<DWORD> enter_call(std::string_view call);

}  // namespace mw::win::detail
