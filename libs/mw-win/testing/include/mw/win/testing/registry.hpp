// Direct registry access for fixtures and assertions. These helpers do what the calls do but
// skip their entry check: they are neither counted nor failed by a script.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mw/win/registry.hpp"

namespace mw::win::testing {

// Writes a reg_sz value (UTF-16 with its terminating zero), creating the key.
LSTATUS set_registry_string(HKEY root, std::u16string_view sub_key, std::u16string_view name,
                            std::string_view utf8);
// Reads a reg_sz value as UTF-8 without its terminating zero; nullopt when absent or not reg_sz.
std::optional<std::string> registry_string(HKEY root, std::u16string_view sub_key,
                                           std::u16string_view name);
// True when the key exists.
bool registry_key_exists(HKEY root, std::u16string_view sub_key);

}  // namespace mw::win::testing
