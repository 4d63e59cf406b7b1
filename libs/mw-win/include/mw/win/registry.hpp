// The registry, backed by files: one text file per hive (HKCU.hive, HKLM.hive) in
// <stand-in root>/registry, read afresh by every call and replaced atomically by every change,
// so several processes see each other's writes. The folder is 0700 and the files 0600: the
// hives hold secrets. Calls take and return what the W functions do: key and value names as
// UTF-16, value data as raw bytes (a REG_SZ is UTF-16LE, normally with its terminating zero),
// and a Win32 error code as result. Key and value names compare ignoring ASCII case and keep
// the spelling they were created with; empty path components ("a\\\\b") are ignored.
//
// The HKLM hive is created on first use with SOFTWARE\Microsoft\Cryptography MachineGuid, a
// random lower-case UUID, as Windows setup does once per machine. A hive file that cannot be
// parsed makes every call on that hive fail with ERROR_BADDB.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

enum class HKEY : std::uintptr_t {};
inline constexpr HKEY HKEY_CURRENT_USER{0x80000001};
inline constexpr HKEY HKEY_LOCAL_MACHINE{0x80000002};

using REGSAM = DWORD;
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;

// RegGetValueW type filters.
inline constexpr DWORD RRF_RT_REG_NONE = 0x01;
inline constexpr DWORD RRF_RT_REG_SZ = 0x02;
inline constexpr DWORD RRF_RT_REG_EXPAND_SZ = 0x04;
inline constexpr DWORD RRF_RT_REG_BINARY = 0x08;
inline constexpr DWORD RRF_RT_REG_DWORD = 0x10;
inline constexpr DWORD RRF_RT_REG_MULTI_SZ = 0x20;
inline constexpr DWORD RRF_RT_REG_QWORD = 0x40;
inline constexpr DWORD RRF_RT_ANY = 0xFFFF;

// RegCreateKeyExW: opens or creates `sub_key` (and its missing parents) below `key`.
// `disposition` may be null.
LSTATUS reg_create_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam,
                          HKEY* result, DWORD* disposition);
// RegOpenKeyExW: ERROR_FILE_NOT_FOUND when the key does not exist.
LSTATUS reg_open_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam,
                        HKEY* result);
// RegCloseKey.
LSTATUS reg_close_key(HKEY key);

// RegQueryValueExW (empty name: the key's default value). With `data` null only the size is
// reported; a buffer smaller than the value gives ERROR_MORE_DATA with the size needed.
// `type`, `data` and `data_size` may each be null (data needs data_size).
LSTATUS reg_query_value_ex(HKEY key, std::u16string_view value_name, DWORD* type,
                           std::uint8_t* data, DWORD* data_size);
// RegSetValueExW: stores exactly `size` bytes with `type`.
LSTATUS reg_set_value_ex(HKEY key, std::u16string_view value_name, DWORD type,
                         const std::uint8_t* data, DWORD size);
// RegDeleteValueW: ERROR_FILE_NOT_FOUND when the value does not exist.
LSTATUS reg_delete_value(HKEY key, std::u16string_view value_name);
// RegDeleteTreeW: removes `sub_key` with everything below it; with an empty `sub_key` removes
// the values and subkeys of `key` itself, keeping the key.
LSTATUS reg_delete_tree(HKEY key, std::u16string_view sub_key);
// RegGetValueW: `sub_key` may be empty; `flags` filters the accepted types
// (ERROR_UNSUPPORTED_TYPE otherwise). String values are returned with a terminating zero even
// when stored without one.
LSTATUS reg_get_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                      DWORD flags, DWORD* type, void* data, DWORD* data_size);

namespace testing {
// Direct access for fixtures and assertions (each goes through the calls above).
// Writes a REG_SZ value (UTF-16 with its terminating zero), creating the key.
LSTATUS set_registry_string(HKEY root, std::u16string_view sub_key, std::u16string_view name,
                            std::string_view utf8);
// Reads a REG_SZ value as UTF-8 without its terminating zero; nullopt when absent or not REG_SZ.
std::optional<std::string> registry_string(HKEY root, std::u16string_view sub_key,
                                           std::u16string_view name);
// True when the key exists.
bool registry_key_exists(HKEY root, std::u16string_view sub_key);
}  // namespace testing

}  // namespace mw::win
