// What the settings window reaches of the rest of the program: one table of fourteen callbacks,
// installed while the window exists and dropped when it goes, so the window itself touches no
// file, registry value or phone command and tests can put any service behind it.
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "features/notify_relay.hpp"
#include "features/preferences.hpp"
#include "mw/app/camera_install.hpp"

namespace mw::app {

// A message for the user under the name box, in both languages.
struct SettingsNotice {
  std::string chinese;
  std::string english;
  friend bool operator==(const SettingsNotice&, const SettingsNotice&) = default;
};

// The fourteen slots, in their fixed order; none captures state.
struct SettingsHooks {
  std::function<std::optional<SettingsNotice>(std::string_view name)> add_name;  // 0
  std::function<void(std::string_view name)> remove_name;                        // 1
  std::function<notify_relay::Config()> relay_settings;                          // 2
  std::function<void(std::string_view phone)> forget_phone;                      // 3
  std::function<std::vector<std::string>()> paired_phones;                       // 4
  std::function<bool()> forwarding_on;                                           // 5
  std::function<void(bool)> set_forwarding;                                      // 6
  std::function<bool()> camera_ready;                                            // 7
  std::function<CameraFormat()> camera_format;                                   // 8
  std::function<void(const CameraFormat&)> set_camera_format;                    // 9
  std::function<bool()> start_at_login;                                          // 10
  std::function<void(bool)> set_start_at_login;                                  // 11
  std::function<std::optional<SettingsNotice>()> install_camera;                 // 12
  std::function<void()> check_for_updates;                                       // 13
};

// The table of this build's services.
SettingsHooks system_settings_hooks();
// What show_settings builds its fresh table with (system_settings_hooks unless a test set one).
std::function<SettingsHooks()> settings_hooks_factory();
void set_settings_hooks_factory(std::function<SettingsHooks()> factory);

// The process-wide cell. `with_settings_hooks` runs `f` with the installed table (or null)
// while the lock is held, for one call.
void install_settings_hooks(std::optional<SettingsHooks> hooks);
bool settings_hooks_installed();
std::mutex& settings_hooks_lock();
const SettingsHooks* installed_settings_hooks_locked();  // settings_hooks_lock() held
template <typename F>
auto with_settings_hooks(F&& f) {
  std::lock_guard guard(settings_hooks_lock());
  return f(installed_settings_hooks_locked());
}

// Accessors: none (or nothing done) without a table.
std::optional<bool> settings_get_forward_notifications();
void settings_set_forward_notifications(bool on);
std::optional<CameraFormat> settings_get_camera_format();
void settings_set_camera_format(const CameraFormat& format);
std::optional<bool> settings_get_start_at_login();
void settings_set_start_at_login(bool on);
void settings_check_for_updates();

// Slot bodies with logic of their own.
std::optional<SettingsNotice> add_relay_exclusion(std::string_view name);
void remove_relay_exclusion(std::string_view name);
void forget_paired_phone(std::string_view name);
bool settings_camera_ready();
std::optional<SettingsNotice> install_camera_from_settings(const CameraInstallServices& services);

}  // namespace mw::app
