#include "features/notify_relay.hpp"


#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/thread_description.hpp"

namespace mw::app::notify_relay {
namespace {

std::mutex g_sender_lock;
std::shared_ptr<const Forward> g_sender;
std::atomic<bool> g_running{false};

std::optional<std::filesystem::path> marker_path() {
  auto path = config_path();
  if (path) path->replace_extension("enabled");
  return path;
}

std::shared_ptr<const Forward> sender() {
  std::lock_guard guard(g_sender_lock);
  return g_sender;
}

[[noreturn]] void relay_loop(win::ComPtr<win::IUserNotificationListener> listener, Forward forward,
                             os::SeenKeys seen) {
  for (;;) {
    relay_round(listener.get(), seen, forward);
    win::sleep(2000);
  }
}

}  // namespace

std::optional<std::filesystem::path> config_path() {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / "notify-relay.json";
}

std::string config_text(const Config& config) {
  std::string text = "{\n  \"denylist\": ";
  if (config.denylist.empty()) {
    text += "[]";
  } else {
    text += "[\n";
    for (std::size_t i = 0; i < config.denylist.size(); ++i)
      text += fmt::format("    {}{}\n", json::to_string(json::Value(config.denylist[i])),
                          i + 1 < config.denylist.size() ? "," : "");
    text += "  ]";
  }
  return text + "\n}";
}

std::optional<Config> parse_config(std::string_view text) {
  auto value = json::parse(text);
  if (!value) return std::nullopt;
  auto read_list = [](const json::Value& v, Config& c) {
    if (!v.is_array()) return false;
    for (const auto& item : v.as_array()) {
      if (!item.is_string()) return false;
      c.denylist.push_back(item.as_string());
    }
    return true;
  };
  Config c;
  if (value->is_object()) {
    // The strict reader refuses a repeated key already.
    for (const auto& [key, v] : value->as_object())
      if (key == "denylist" && !read_list(v, c)) return std::nullopt;
    return c;
  }
  if (value->is_array()) {
    const auto& items = value->as_array();
    if (items.size() > 1) return std::nullopt;
    if (items.size() == 1 && !read_list(items[0], c)) return std::nullopt;
    return c;
  }
  return std::nullopt;
}

Config load_config() {
  auto path = config_path();
  if (!path) return {};
  auto text = read_file(*path);
  if (!text || !is_valid_utf8(*text)) return {};
  return parse_config(*text).value_or(Config{});
}

void update_denylist(const Config& config) {
  auto path = config_path();
  if (!path) return;
  (void)mw::create_directories(path->parent_path());
  (void)write_file_atomic(*path, config_text(config));
}

bool enabled() {
  auto marker = marker_path();
  std::error_code ec;
  return marker && std::filesystem::is_regular_file(*marker, ec);
}

bool set_enabled(bool on) {
  auto marker = marker_path();
  if (!marker) return false;
  std::error_code ec;
  if (!on) return std::filesystem::remove(*marker, ec) || !ec;
  (void)mw::create_directories(marker->parent_path());
  return write_file_atomic(*marker, std::string_view("1")).has_value();
}

void set_relay_sender(Forward forward) {
  std::lock_guard guard(g_sender_lock);
  if (!g_sender) g_sender = std::make_shared<const Forward>(std::move(forward));
}

Forward network_sender(const net::NetworkHandle& network) {
  return [network](protocol::Notification n) { net::send_to_phone(network, protocol::encode_notification(n)); };
}

void relay_round(win::IUserNotificationListener* listener, os::SeenKeys& seen, const Forward& forward) {
  os::RelayPolicy policy;
  policy.denylist = load_config().denylist;
  policy.enabled = enabled();
  (void)os::read_toast_notifications(listener, seen, policy, forward);
}

StartServices system_start_services() {
  StartServices s;
  s.spawn = [](std::function<void()> body) {
    std::thread thread([body = std::move(body)] {
      (void)win::set_thread_description(u"notify-relay");
      body();
    });
    thread.detach();
  };
  return s;
}

void start_notify_relay(const StartServices& services) {
  const auto forward = sender();
  if (!forward || !enabled()) return;
  if (g_running.exchange(true)) return;
  auto access = os::notification_listener_access();
  if (!access) {
    g_running = false;
    services.output.out(fmt::format("  {}", pick_text("This Windows build does not support the notification relay.",
                                                      "这个 Windows 版本不支持通知中继。")));
    services.output.err(fmt::format("  notify: {}", access.error()));
    return;
  }
  if (auto* allowed = std::get_if<os::AccessAllowed>(&*access)) {
    auto listener = std::make_shared<win::ComPtr<win::IUserNotificationListener>>(std::move(allowed->listener));
    services.spawn([listener, forward] { relay_loop(std::move(*listener), *forward, os::SeenKeys{}); });
    services.output.out(fmt::format("  {}", pick_text("Notification relay is on.", "通知中继已开启。")));
    return;
  }
  g_running = false;
  services.output.out(fmt::format(
      "  {}", pick_text("Windows has not granted notification access, so the relay is not running. Allow Myrtlewave "
                        "under Settings → System → Notifications.",
                        "Windows 还没有授予通知访问权限，所以中继没启动。设置 → 系统 → 通知里允许「Myrtlewave」访问通知。")));
}

void on(AppContext& app, const net::event::Notification& e) {
  if (!enabled()) return;
  net::send_to_phone(app.network, protocol::encode_notification(e.notification));
  app.output.out(fmt::format("  notify: {} → {}", pick_text("relayed a notification", "已转发通知"),
                             e.notification.app));
}

}  // namespace mw::app::notify_relay
