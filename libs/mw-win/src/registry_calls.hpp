// Internal: the registry calls without their entry check (no count, no scripted failure), for
// the testing helpers that set up and read the registry around the calls under test.
#pragma once

#include <cstdint>
#include <string_view>

#include "mw/win/registry.hpp"

namespace mw::win::detail {

LSTATUS create_registry_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result);
LSTATUS open_registry_key(HKEY key, std::u16string_view sub_key, REGSAM sam, HKEY* result);
LSTATUS close_registry_key(HKEY key);
LSTATUS set_registry_value(HKEY key, std::u16string_view value_name, DWORD type,
                           const std::uint8_t* data, DWORD size);
LSTATUS get_registry_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                           DWORD flags, DWORD* type, void* data, DWORD* data_size);

}  // namespace mw::win::detail
