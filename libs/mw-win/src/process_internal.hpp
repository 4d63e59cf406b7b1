// Internal: starting a program for the shell's verbs.
#pragma once

#include <expected>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win::detail {

// Starts `application_name` with `command_line` (as create_process reads them), no standard
// handles, the parent's environment plus `extra_environment` ("NAME=value", or empty), and lets
// it run on its own. Failure: the Windows error code.
std::expected<void, DWORD> start_detached(std::u16string_view application_name, std::u16string_view command_line,
                                          std::string_view extra_environment);

}  // namespace mw::win::detail
