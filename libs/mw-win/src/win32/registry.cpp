// The registry with the Win32 calls: the layer mirrors their arguments, so each is passed on.
#include "mw/win/registry.hpp"

#include <string>

#include "wide.hpp"

namespace mw::win {

LSTATUS reg_create_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam, HKEY* result,
                          DWORD* disposition) {
  return ::RegCreateKeyExW(key, detail::wide(sub_key).c_str(), 0, nullptr, options, sam, nullptr, result,
                           disposition);
}

LSTATUS reg_open_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam, HKEY* result) {
  return ::RegOpenKeyExW(key, detail::wide(sub_key).c_str(), options, sam, result);
}

LSTATUS reg_close_key(HKEY key) { return ::RegCloseKey(key); }

LSTATUS reg_query_value_ex(HKEY key, std::u16string_view value_name, DWORD* type, std::uint8_t* data,
                           DWORD* data_size) {
  return ::RegQueryValueExW(key, detail::wide(value_name).c_str(), nullptr, type, data, data_size);
}

LSTATUS reg_set_value_ex(HKEY key, std::u16string_view value_name, DWORD type, const std::uint8_t* data,
                         DWORD size) {
  return ::RegSetValueExW(key, detail::wide(value_name).c_str(), 0, type, data, size);
}

LSTATUS reg_delete_value(HKEY key, std::u16string_view value_name) {
  return ::RegDeleteValueW(key, detail::wide(value_name).c_str());
}

LSTATUS reg_delete_tree(HKEY key, std::u16string_view sub_key) {
  const std::wstring name = detail::wide(sub_key);
  return ::RegDeleteTreeW(key, detail::or_null(name));
}

LSTATUS reg_get_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name, DWORD flags,
                      DWORD* type, void* data, DWORD* data_size) {
  const std::wstring name = detail::wide(sub_key);
  return ::RegGetValueW(key, detail::or_null(name), detail::wide(value_name).c_str(), flags, type, data,
                        data_size);
}

}  // namespace mw::win
