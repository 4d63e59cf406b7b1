// Environment overrides on the real process environment, undone in order by ScopedReset.
#include <windows.h>

#include <utility>
#include <vector>

#include "mw/win/testing.hpp"

namespace mw::win::testing {
namespace {

std::wstring widen(std::string_view text) {
  if (text.empty()) return {};
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), n);
  return wide;
}

std::optional<std::wstring> current_value(const std::wstring& name) {
  const DWORD n = ::GetEnvironmentVariableW(name.c_str(), nullptr, 0);
  if (n == 0) return std::nullopt;
  std::wstring value(n, L'\0');
  value.resize(::GetEnvironmentVariableW(name.c_str(), value.data(), n));
  return value;
}

void set_value(const std::wstring& name, const std::optional<std::wstring>& value) {
  ::SetEnvironmentVariableW(name.c_str(), value ? value->c_str() : nullptr);
}

// What each override replaced, oldest first.
std::vector<std::pair<std::wstring, std::optional<std::wstring>>>& replaced() {
  static std::vector<std::pair<std::wstring, std::optional<std::wstring>>> values;
  return values;
}

}  // namespace

void set_environment_override(std::string_view name, std::optional<std::string> value) {
  std::wstring wide_name = widen(name);
  replaced().emplace_back(wide_name, current_value(wide_name));
  set_value(wide_name, value ? std::optional<std::wstring>(widen(*value)) : std::nullopt);
}

ScopedReset::ScopedReset() : depth_(replaced().size()) {}

ScopedReset::~ScopedReset() {
  auto& values = replaced();
  while (values.size() > depth_) {
    set_value(values.back().first, values.back().second);
    values.pop_back();
  }
}

}  // namespace mw::win::testing
