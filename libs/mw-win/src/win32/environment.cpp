// The process environment and the known folders with the Win32 and shell calls.
#include "mw/win/environment.hpp"

#include <knownfolders.h>
#include <shlobj.h>

#include <string>

#include "wide.hpp"

namespace mw::win {
namespace {

std::string to_utf8(std::wstring_view text) {
  if (text.empty()) return {};
  const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0,
                                          nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(bytes), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), utf8.data(), bytes, nullptr,
                        nullptr);
  return utf8;
}

// The Win32 code inside a failed HRESULT; a code of another facility reads as "not found".
DWORD win32_code(HRESULT result) {
  if (HRESULT_FACILITY(result) == FACILITY_WIN32) return static_cast<DWORD>(HRESULT_CODE(result));
  return error_file_not_found;
}

// GetEnvironmentVariableW: nullopt when unset.
std::optional<std::wstring> wide_variable(std::string_view name) {
  const std::wstring wide_name(name.begin(), name.end());  // variable names are ASCII
  const DWORD needed = ::GetEnvironmentVariableW(wide_name.c_str(), nullptr, 0);
  if (needed == 0) {
    if (::GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::wstring();
  }
  std::wstring value(needed, L'\0');
  const DWORD length = ::GetEnvironmentVariableW(wide_name.c_str(), value.data(), needed);
  if (length == 0 || length >= needed) return std::nullopt;
  value.resize(length);
  return value;
}

}  // namespace

std::optional<std::string> get_environment_variable(std::string_view name) {
  auto value = wide_variable(name);
  if (!value) return std::nullopt;
  return to_utf8(*value);
}

std::expected<std::filesystem::path, DWORD> sh_get_known_folder_path(KnownFolder folder) {
  const KNOWNFOLDERID* id = nullptr;
  switch (folder) {
    case KnownFolder::RoamingAppData: id = &FOLDERID_RoamingAppData; break;
    case KnownFolder::LocalAppData: id = &FOLDERID_LocalAppData; break;
    case KnownFolder::ProgramData: id = &FOLDERID_ProgramData; break;
    case KnownFolder::Profile: id = &FOLDERID_Profile; break;
    case KnownFolder::Downloads: id = &FOLDERID_Downloads; break;
    case KnownFolder::Videos: id = &FOLDERID_Videos; break;
  }
  if (id == nullptr) return std::unexpected(error_invalid_parameter);
  PWSTR text = nullptr;
  const HRESULT result = ::SHGetKnownFolderPath(*id, KF_FLAG_DEFAULT, nullptr, &text);
  // The buffer is the caller's to free even when the call fails.
  const std::filesystem::path path = SUCCEEDED(result) && text ? std::filesystem::path(text) : std::filesystem::path();
  ::CoTaskMemFree(text);
  if (FAILED(result)) return std::unexpected(win32_code(result));
  return path;
}

std::expected<std::filesystem::path, DWORD> get_temp_path() {
  std::wstring folder(MAX_PATH + 1, L'\0');
  DWORD length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  if (length > folder.size()) {
    folder.resize(length);
    length = ::GetTempPathW(static_cast<DWORD>(folder.size()), folder.data());
  }
  if (length == 0 || length > folder.size()) return std::unexpected(::GetLastError());
  folder.resize(length);
  return std::filesystem::path(folder);
}

std::optional<std::filesystem::path> product_folder(std::string_view variable) {
  // From the UTF-16 value: a path made from UTF-8 bytes would be read in the ANSI code page.
  auto value = wide_variable(variable);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path folder(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder / kProductFolderName;
}

}  // namespace mw::win
