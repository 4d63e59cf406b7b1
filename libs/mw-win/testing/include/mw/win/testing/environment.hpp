// Environment variables as the stand-in reports them.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mw/win/environment.hpp"

namespace mw::win::testing {

// Replaces what get_environment_variable reports for `name` on the current machine: a value,
// or nullopt for "unset". The real environment is not touched.
void set_environment_override(std::string_view name, std::optional<std::string> value);

}  // namespace mw::win::testing
