#include "features/notify_relay.hpp"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/win/environment.hpp"

namespace mw::app::notify_relay {

bool enabled() {
  auto folder = win::product_folder("APPDATA");
  std::error_code ec;
  return folder && std::filesystem::is_regular_file(*folder / "notify-relay.enabled", ec);
}

bool set_enabled(bool on) {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return false;
  std::error_code ec;
  const auto marker = *folder / "notify-relay.enabled";
  if (!on) return std::filesystem::remove(marker, ec) || !ec;
  std::filesystem::create_directories(*folder, ec);
  std::ofstream file(marker);
  return static_cast<bool>(file);
}

void on(AppContext& app, const net::event::Notification& e) {
  if (!enabled()) return;
  net::send_to_phone(app.network, protocol::encode_notification(e.notification));
  app.output.out(fmt::format("  notify: {} → {}", pick_text("relayed a notification", "已转发通知"),
                             e.notification.app));
}

}  // namespace mw::app::notify_relay
