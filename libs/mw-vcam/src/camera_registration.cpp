#include "mw/vcam/camera_registration.hpp"

#include <fmt/format.h>

#include <array>
#include <system_error>

#include "mw/base/text.hpp"
#include "mw/win/process.hpp"
#include "mw/win/registry.hpp"

namespace mw::vcam {

namespace {

using namespace mw::win;

std::string win32_text(LSTATUS code) { return fmt::format("WIN32_ERROR({})", code); }

// Closes a registry key when it goes out of scope.
struct KeyCloser {
  HKEY key{};
  bool open = false;
  ~KeyCloser() {
    if (open) reg_close_key(key);
  }
};

bool file_exists(const std::filesystem::path& p) {
  std::error_code ec;
  (void)std::filesystem::status(p, ec);
  return !ec && std::filesystem::exists(p, ec);
}

std::expected<void, CameraError> set_registry_string(HKEY key, std::u16string_view name,
                                                     std::string_view text) {
  std::u16string data = utf8_to_utf16_lossy(text);
  data.push_back(u'\0');
  const LSTATUS rc = reg_set_value_ex(key, name, reg_sz, reinterpret_cast<const std::uint8_t*>(data.data()),
                                      static_cast<DWORD>(data.size() * 2));
  if (rc == error_success) return {};
  if (rc == static_cast<LSTATUS>(error_access_denied))
    return std::unexpected(CameraError{CameraError::Kind::NeedsAdmin, std::string(kRegisterAction)});
  return std::unexpected(CameraError{CameraError::Kind::Other,
                                     fmt::format("RegSetValueExW({}) failed: {}", utf16_to_utf8_lossy(name),
                                                 win32_text(rc))});
}

}  // namespace

std::expected<std::filesystem::path, std::string> current_program_path() {
  auto p = get_module_file_name();
  if (!p) {
    const auto error = static_cast<int>(p.error());
    return std::unexpected(
        fmt::format("current_exe: {} (os error {})", std::system_category().message(error), error));
  }
  return std::move(*p);
}

std::expected<std::filesystem::path, std::string> find_camera_source_dll(const std::filesystem::path& program) {
  if (!program.has_parent_path()) return std::unexpected(std::string("executable has no parent directory"));
  const auto folder = program.parent_path();
  for (std::string_view name : kCameraSourceFileNames)
    if (file_exists(folder / name)) return folder / name;
  return folder / std::end(kCameraSourceFileNames)[-1];
}

std::expected<std::filesystem::path, std::string> find_camera_source_dll() {
  auto program = current_program_path();
  if (!program) return std::unexpected(program.error());
  return find_camera_source_dll(*program);
}

std::optional<std::string> registered_source_path() {
  HKEY key{};
  if (reg_open_key_ex(hkey_local_machine, kCameraServerKey, 0, key_read, &key) != error_success)
    return std::nullopt;
  KeyCloser closer{key, true};
  std::array<std::uint8_t, 2048> buffer{};
  DWORD size = buffer.size();
  if (reg_query_value_ex(key, u"", nullptr, buffer.data(), &size) != error_success) return std::nullopt;
  std::size_t units = size / 2 == 0 ? 0 : size / 2 - 1;
  units = std::min<std::size_t>(units, 1024);
  std::u16string text(units, u'\0');
  for (std::size_t i = 0; i < units; ++i)
    text[i] = static_cast<char16_t>(buffer[2 * i] | (buffer[2 * i + 1] << 8));
  return utf16_to_utf8_lossy(text);
}

bool same_library_path(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < a.size(); ++i)
    if (lower(a[i]) != lower(b[i])) return false;
  return true;
}

bool camera_registration_status(const std::filesystem::path& program) {
  const auto registered = registered_source_path();
  const auto library = find_camera_source_dll(program);
  return registered && library && same_library_path(*registered, library->string());
}

bool camera_registration_status() {
  auto program = current_program_path();
  return program && camera_registration_status(*program);
}

std::expected<void, CameraError> register_camera_source(const std::filesystem::path& program) {
  auto library = find_camera_source_dll(program);
  if (!library) return std::unexpected(CameraError{CameraError::Kind::Other, library.error()});
  const std::string path = library->string();
  if (!file_exists(*library)) return std::unexpected(CameraError{CameraError::Kind::DllMissing, path});
  const auto registered = registered_source_path();
  if (registered && same_library_path(*registered, path)) return {};

  HKEY class_key{};
  LSTATUS rc = reg_create_key_ex(hkey_local_machine, kCameraClassKey, reg_option_non_volatile, key_write,
                                 &class_key, nullptr);
  if (rc == static_cast<LSTATUS>(error_access_denied)) {
    if (registered) return std::unexpected(CameraError{CameraError::Kind::RegisteredElsewhere, {}});
    return std::unexpected(CameraError{CameraError::Kind::NeedsAdmin, std::string(kRegisterAction)});
  }
  if (rc != error_success)
    return std::unexpected(
        CameraError{CameraError::Kind::Other, fmt::format("RegCreateKeyExW(CLSID) failed: {}", win32_text(rc))});
  KeyCloser close_class{class_key, true};
  if (auto set = set_registry_string(class_key, u"", kCameraSourceName); !set) return set;

  HKEY server_key{};
  rc = reg_create_key_ex(class_key, u"InprocServer32", reg_option_non_volatile, key_write, &server_key, nullptr);
  if (rc != error_success)
    return std::unexpected(CameraError{CameraError::Kind::Other,
                                       fmt::format("RegCreateKeyExW(InprocServer32) failed: {}", win32_text(rc))});
  KeyCloser close_server{server_key, true};
  if (auto set = set_registry_string(server_key, u"", path); !set) return set;
  return set_registry_string(server_key, u"ThreadingModel", "Both");
}

std::expected<void, CameraError> register_camera_source() {
  auto program = current_program_path();
  if (!program) return std::unexpected(CameraError{CameraError::Kind::Other, program.error()});
  return register_camera_source(*program);
}

std::expected<void, CameraError> unregister_camera_source() {
  const LSTATUS rc = reg_delete_tree(hkey_local_machine, kCameraClassKey);
  if (rc == error_success || rc == static_cast<LSTATUS>(error_file_not_found)) return {};
  if (rc == static_cast<LSTATUS>(error_access_denied))
    return std::unexpected(CameraError{CameraError::Kind::NeedsAdmin, std::string(kRegisterAction)});
  return std::unexpected(
      CameraError{CameraError::Kind::Other, fmt::format("RegDeleteTreeW failed: {}", win32_text(rc))});
}

}  // namespace mw::vcam
