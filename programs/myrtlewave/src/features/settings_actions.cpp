#include "features/settings_actions.hpp"

#include "features/elevate.hpp"
#include "features/update.hpp"
#include "mw/net/network.hpp"
#include "mw/net/token.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/vcam/virtual_camera.hpp"

namespace mw::app {
namespace {

std::optional<SettingsHooks> g_hooks;
std::mutex g_factory_lock;
std::function<SettingsHooks()> g_factory;

const SettingsNotice kNameEmpty{"名字不能为空。", "The name cannot be empty."};
const SettingsNotice kAlreadyListed{"已经在列表里了。", "That is already in the list."};

std::vector<std::string> normalized_denylist() {
  return net::normalize_names(notify_relay::load_config().denylist);
}

}  // namespace

std::mutex& settings_hooks_lock() {
  static std::mutex lock;
  return lock;
}

const SettingsHooks* installed_settings_hooks_locked() { return g_hooks ? &*g_hooks : nullptr; }

void install_settings_hooks(std::optional<SettingsHooks> hooks) {
  std::optional<SettingsHooks> old;
  {
    std::lock_guard guard(settings_hooks_lock());
    old = std::exchange(g_hooks, std::move(hooks));
  }
}

bool settings_hooks_installed() {
  return with_settings_hooks([](const SettingsHooks* h) { return h != nullptr; });
}

std::optional<bool> settings_get_forward_notifications() {
  return with_settings_hooks([](const SettingsHooks* h) { return h ? std::optional(h->forwarding_on()) : std::nullopt; });
}
void settings_set_forward_notifications(bool on) {
  with_settings_hooks([&](const SettingsHooks* h) {
    if (h) h->set_forwarding(on);
  });
}
std::optional<CameraFormat> settings_get_camera_format() {
  return with_settings_hooks([](const SettingsHooks* h) { return h ? std::optional(h->camera_format()) : std::nullopt; });
}
void settings_set_camera_format(const CameraFormat& format) {
  with_settings_hooks([&](const SettingsHooks* h) {
    if (h) h->set_camera_format(format);
  });
}
std::optional<bool> settings_get_start_at_login() {
  return with_settings_hooks([](const SettingsHooks* h) { return h ? std::optional(h->start_at_login()) : std::nullopt; });
}
void settings_set_start_at_login(bool on) {
  with_settings_hooks([&](const SettingsHooks* h) {
    if (h) h->set_start_at_login(on);
  });
}
void settings_check_for_updates() {
  with_settings_hooks([](const SettingsHooks* h) {
    if (h) h->check_for_updates();
  });
}

std::optional<SettingsNotice> add_relay_exclusion(std::string_view name) {
  auto list = normalized_denylist();
  switch (net::add_name(list, name)) {
    case net::AddNameResult::Empty: return kNameEmpty;
    case net::AddNameResult::AlreadyPresent: return kAlreadyListed;
    case net::AddNameResult::Added: break;
  }
  notify_relay::update_denylist(notify_relay::Config{std::move(list)});
  return std::nullopt;
}

void remove_relay_exclusion(std::string_view name) {
  auto list = normalized_denylist();
  (void)net::remove_name(list, name);
  // Saved even when nothing matched: the normalised list replaces a messy file.
  notify_relay::update_denylist(notify_relay::Config{std::move(list)});
}

void forget_paired_phone(std::string_view name) {
  if (auto network = update::stored_network()) net::forget_phone(*network, name);
}

bool settings_camera_ready() { return vcam::camera_registration_status() && vcam::virtual_camera_supported(); }

std::optional<SettingsNotice> install_camera_from_settings(const CameraInstallServices& services) {
  auto texts = install_camera_from_tray(services);
  if (!texts) return std::nullopt;
  return SettingsNotice{std::move(texts->first), std::move(texts->second)};
}

std::function<SettingsHooks()> settings_hooks_factory() {
  std::lock_guard guard(g_factory_lock);
  if (g_factory) return g_factory;
  return system_settings_hooks;
}

void set_settings_hooks_factory(std::function<SettingsHooks()> factory) {
  std::lock_guard guard(g_factory_lock);
  g_factory = std::move(factory);
}

SettingsHooks system_settings_hooks() {
  SettingsHooks h;
  h.add_name = [](std::string_view name) { return add_relay_exclusion(name); };
  h.remove_name = [](std::string_view name) { remove_relay_exclusion(name); };
  h.relay_settings = [] { return notify_relay::load_config(); };
  h.forget_phone = [](std::string_view name) { forget_paired_phone(name); };
  h.paired_phones = [] { return net::paired_phone_names(); };
  h.forwarding_on = [] { return notify_relay::enabled(); };
  h.set_forwarding = [](bool on) { (void)notify_relay::set_enabled(on); };
  h.camera_ready = [] { return settings_camera_ready(); };
  h.camera_format = [] { return load_stream_quality(); };
  h.set_camera_format = [](const CameraFormat& f) { save_stream_quality(f); };
  h.start_at_login = [] { return os::autostart_enabled(); };
  h.set_start_at_login = [](bool on) { (void)elevate::set_logon_task_elevated(on); };
  h.install_camera = [] { return install_camera_from_settings(system_install_services()); };
  h.check_for_updates = [] { update::spawn_update_check(true); };
  return h;
}

}  // namespace mw::app
