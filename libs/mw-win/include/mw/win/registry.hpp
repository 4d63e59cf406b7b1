// The registry, backed by files: one text file per hive (HKCU.hive, HKLM.hive) in
// <stand-in root>/registry, read afresh by every call and replaced atomically by every change,
// so several processes see each other's writes. The folder is 0700 and the files 0600: the
// hives hold secrets. Calls take and return what the W functions do: key and value names as
// UTF-16, value data as raw bytes (a reg_sz is UTF-16LE, normally with its terminating zero),
// and a Win32 error code as result. Key and value names compare ignoring ASCII case and keep
// the spelling they were created with; empty path components ("a\\\\b") are ignored.
//
// The HKLM hive is created on first use with SOFTWARE\Microsoft\Cryptography MachineGuid, a
// random lower-case UUID, as Windows setup does once per machine. A hive file that cannot be
// parsed makes every call on that hive fail with error_baddb.
//
// HKLM is the administrators' to change: in a process that does not run elevated (see
// open_process_token in desktop.hpp) the calls read it, but creating a key there, opening one
// with a right to change it, setting or deleting a value and deleting a tree fail with
// error_access_denied (error_file_not_found first when the key is absent; creating answers
// access denied). The test helpers (testing.hpp) change it from any process.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mw/win/error.hpp"

namespace mw::win {

#if MW_WIN_REAL_SDK
using ::HKEY;
using ::REGSAM;
// The predefined keys as the SDK makes them: a 32-bit value, sign-extended into a pointer.
inline const HKEY hkey_current_user =
    reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000001u)));
inline const HKEY hkey_local_machine =
    reinterpret_cast<HKEY>(static_cast<std::intptr_t>(static_cast<std::int32_t>(0x80000002u)));
#else
enum class HKEY : std::uintptr_t {};
inline constexpr HKEY hkey_current_user{0x80000001};
inline constexpr HKEY hkey_local_machine{0x80000002};

using REGSAM = DWORD;
#endif
inline constexpr REGSAM key_query_value = 0x0001;
inline constexpr REGSAM key_set_value = 0x0002;
inline constexpr REGSAM key_create_sub_key = 0x0004;
inline constexpr REGSAM key_enumerate_sub_keys = 0x0008;
inline constexpr REGSAM key_notify = 0x0010;
inline constexpr REGSAM key_read = 0x20019;
inline constexpr REGSAM key_write = 0x20006;
inline constexpr REGSAM key_all_access = 0xF003F;

inline constexpr DWORD reg_option_non_volatile = 0;
inline constexpr DWORD reg_created_new_key = 1;
inline constexpr DWORD reg_opened_existing_key = 2;

inline constexpr DWORD reg_none = 0;
inline constexpr DWORD reg_sz = 1;
inline constexpr DWORD reg_expand_sz = 2;
inline constexpr DWORD reg_binary = 3;
inline constexpr DWORD reg_dword = 4;
inline constexpr DWORD reg_multi_sz = 7;
inline constexpr DWORD reg_qword = 11;

// RegGetValueW type filters.
inline constexpr DWORD rrf_rt_reg_none = 0x01;
inline constexpr DWORD rrf_rt_reg_sz = 0x02;
inline constexpr DWORD rrf_rt_reg_expand_sz = 0x04;
inline constexpr DWORD rrf_rt_reg_binary = 0x08;
inline constexpr DWORD rrf_rt_reg_dword = 0x10;
inline constexpr DWORD rrf_rt_reg_multi_sz = 0x20;
inline constexpr DWORD rrf_rt_reg_qword = 0x40;
inline constexpr DWORD rrf_rt_any = 0xFFFF;

// RegCreateKeyExW: opens or creates `sub_key` (and its missing parents) below `key`.
// `disposition` may be null.
LSTATUS reg_create_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam,
                          HKEY* result, DWORD* disposition);
// RegOpenKeyExW: error_file_not_found when the key does not exist.
LSTATUS reg_open_key_ex(HKEY key, std::u16string_view sub_key, DWORD options, REGSAM sam,
                        HKEY* result);
// RegCloseKey.
LSTATUS reg_close_key(HKEY key);

// RegQueryValueExW (empty name: the key's default value). With `data` null only the size is
// reported; a buffer smaller than the value gives error_more_data with the size needed.
// `type`, `data` and `data_size` may each be null (data needs data_size).
LSTATUS reg_query_value_ex(HKEY key, std::u16string_view value_name, DWORD* type,
                           std::uint8_t* data, DWORD* data_size);
// RegSetValueExW: stores exactly `size` bytes with `type`.
LSTATUS reg_set_value_ex(HKEY key, std::u16string_view value_name, DWORD type,
                         const std::uint8_t* data, DWORD size);
// RegDeleteValueW: error_file_not_found when the value does not exist.
LSTATUS reg_delete_value(HKEY key, std::u16string_view value_name);
// RegDeleteTreeW: removes `sub_key` with everything below it; with an empty `sub_key` removes
// the values and subkeys of `key` itself, keeping the key.
LSTATUS reg_delete_tree(HKEY key, std::u16string_view sub_key);
// RegGetValueW: `sub_key` may be empty; `flags` filters the accepted types
// (error_unsupported_type otherwise). String values are returned with a terminating zero even
// when stored without one.
LSTATUS reg_get_value(HKEY key, std::u16string_view sub_key, std::u16string_view value_name,
                      DWORD flags, DWORD* type, void* data, DWORD* data_size);

}  // namespace mw::win
