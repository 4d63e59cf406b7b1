#include "mw/win/testing/registry.hpp"

#include <cstdint>
#include <vector>

#include "registry_calls.hpp"
#include "utf16.hpp"

namespace mw::win::testing {

LSTATUS set_registry_string(HKEY root, std::u16string_view sub_key, std::u16string_view name,
                            std::string_view utf8) {
  HKEY key{};
  LSTATUS st = detail::create_registry_key(root, sub_key, key_write, &key);
  if (st != error_success) return st;
  const auto bytes = detail::utf16_bytes_with_nul(detail::utf8_to_utf16_lossy(utf8));
  st = detail::set_registry_value(key, name, reg_sz, bytes.data(), static_cast<DWORD>(bytes.size()));
  detail::close_registry_key(key);
  return st;
}

std::optional<std::string> registry_string(HKEY root, std::u16string_view sub_key,
                                           std::u16string_view name) {
  DWORD type = 0, size = 0;
  if (detail::get_registry_value(root, sub_key, name, rrf_rt_reg_sz, &type, nullptr, &size) != error_success)
    return std::nullopt;
  std::vector<std::uint8_t> bytes(size);
  if (detail::get_registry_value(root, sub_key, name, rrf_rt_reg_sz, &type, bytes.data(), &size) != error_success)
    return std::nullopt;
  std::u16string units;
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  while (!units.empty() && units.back() == 0) units.pop_back();
  return detail::utf16_to_utf8_lossy(units);
}

bool registry_key_exists(HKEY root, std::u16string_view sub_key) {
  HKEY key{};
  if (detail::open_registry_key(root, sub_key, key_read, &key) != error_success) return false;
  detail::close_registry_key(key);
  return true;
}

}  // namespace mw::win::testing
