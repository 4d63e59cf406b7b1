#include "mw/win/environment.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <string_view>
#include <vector>

#include "machine.hpp"

namespace mw::win {
namespace {

std::optional<std::string> real_env(const char* name) {
  const char* v = std::getenv(name);
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

// Windows compares variable names without regard to (ASCII) case: PROGRAMDATA is ProgramData.
bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// The process environment as Windows reads it: the exact name first, then any spelling of it.
std::optional<std::string> real_env_any_case(std::string_view name) {
  if (auto v = real_env(std::string(name).c_str())) return v;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos && same_name(text.substr(0, equals), name))
      return std::string(text.substr(equals + 1));
  }
  return std::nullopt;
}

std::optional<std::string> non_empty_env(const char* name) {
  auto v = real_env(name);
  if (v && v->empty()) return std::nullopt;
  return v;
}

std::optional<passwd> password_entry(std::vector<char>& buf) {
  passwd pw{};
  passwd* result = nullptr;
  buf.resize(16384);
  if (::getpwuid_r(::getuid(), &pw, buf.data(), buf.size(), &result) != 0 || result == nullptr)
    return std::nullopt;
  return pw;
}

std::string home_folder() {
  if (auto h = non_empty_env("HOME")) return *h;
  std::vector<char> buf;
  if (auto pw = password_entry(buf); pw && pw->pw_dir) return pw->pw_dir;
  return "/";
}

std::string user_name() {
  if (auto u = non_empty_env("USER")) return *u;
  std::vector<char> buf;
  if (auto pw = password_entry(buf); pw && pw->pw_name) return pw->pw_name;
  return "user";
}

// True when the variable is listed in MW_WIN_UNSET (comma-separated names).
bool listed_unset(std::string_view name) {
  auto list = real_env("MW_WIN_UNSET");
  if (!list) return false;
  std::string_view rest = *list;
  while (!rest.empty()) {
    auto comma = rest.find(',');
    if (same_name(rest.substr(0, comma), name)) return true;
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  return false;
}

std::optional<std::string> supplied_default(std::string_view name) {
  if (same_name(name, "APPDATA")) {
    if (auto x = non_empty_env("XDG_CONFIG_HOME")) return x;
    return home_folder() + "/.config";
  }
  if (same_name(name, "LOCALAPPDATA")) {
    if (auto x = non_empty_env("XDG_DATA_HOME")) return x;
    return home_folder() + "/.local/share";
  }
  if (same_name(name, "ProgramData")) return (stand_in_root() / "ProgramData").string();
  if (same_name(name, "USERPROFILE")) return home_folder();
  // Windows sets TMP and TEMP to the same folder, and TMP is the one looked at first.
  if (same_name(name, "TMP")) return get_environment_variable("TEMP");
  if (same_name(name, "TEMP")) {
    if (auto t = non_empty_env("TMPDIR")) return t;
    return std::string("/tmp");
  }
  if (same_name(name, "USERNAME")) return user_name();
  if (same_name(name, "COMPUTERNAME")) {
    char host[256] = {};
    if (::gethostname(host, sizeof host - 1) == 0 && host[0] != '\0') return std::string(host);
    return std::string("localhost");
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string> get_environment_variable(std::string_view name) {
  auto overridden = detail::current_machine()->environment.with(
      [&](EnvironmentOverrides& o) -> std::optional<std::optional<std::string>> {
        if (auto it = o.values.find(name); it != o.values.end()) return it->second;
        for (const auto& [overridden, value] : o.values)
          if (same_name(overridden, name)) return value;
        return std::nullopt;
      });
  if (overridden) return *overridden;
  if (listed_unset(name)) return std::nullopt;
  if (auto v = real_env_any_case(name)) return v;
  return supplied_default(name);
}

std::filesystem::path stand_in_root() {
  if (auto r = non_empty_env("MW_WIN_ROOT")) return *r;
  if (auto s = non_empty_env("XDG_STATE_HOME")) return std::filesystem::path(*s) / "mw-win";
  return std::filesystem::path(home_folder()) / ".local/state/mw-win";
}

std::expected<std::filesystem::path, DWORD> sh_get_known_folder_path(KnownFolder folder) {
  if (auto fault = detail::enter_call("sh_get_known_folder_path")) return std::unexpected(*fault);
  auto from = [](std::string_view var) -> std::expected<std::filesystem::path, DWORD> {
    auto v = get_environment_variable(var);
    if (!v || v->empty()) return std::unexpected(error_file_not_found);
    return std::filesystem::path(*v);
  };
  switch (folder) {
    case KnownFolder::RoamingAppData: return from("APPDATA");
    case KnownFolder::LocalAppData: return from("LOCALAPPDATA");
    case KnownFolder::ProgramData: return from("ProgramData");
    case KnownFolder::Profile: return from("USERPROFILE");
    case KnownFolder::Downloads:
    case KnownFolder::Videos: {
      auto profile = from("USERPROFILE");
      if (!profile) return profile;
      return *profile / (folder == KnownFolder::Downloads ? "Downloads" : "Videos");
    }
  }
  return std::unexpected(error_invalid_parameter);
}

std::expected<std::filesystem::path, DWORD> get_temp_path() {
  if (auto fault = detail::enter_call("get_temp_path")) return std::unexpected(*fault);
  std::string folder = "/tmp";
  for (std::string_view variable : {"TMP", "TEMP", "USERPROFILE"}) {
    auto v = get_environment_variable(variable);
    if (v && !v->empty()) {
      folder = std::move(*v);
      break;
    }
  }
  if (folder.back() != '/') folder += '/';
  return std::filesystem::path(folder);
}

std::optional<std::filesystem::path> product_folder(std::string_view variable) {
  auto value = get_environment_variable(variable);
  if (!value || value->empty()) return std::nullopt;
  std::filesystem::path folder(*value);
  if (!folder.is_absolute()) return std::nullopt;
  return folder / kProductFolderName;
}

}  // namespace mw::win
