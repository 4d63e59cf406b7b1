#include "mw/protocol/apps_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

mw::Bytes encode_app_list(const AppList& list) {
  return detail::frame_record(FrameKind::AppList, list);
}

mw::Bytes encode_window_list(const WindowList& list) {
  return detail::frame_record(FrameKind::WindowList, list);
}

mw::Bytes encode_installed_apps(const InstalledApps& apps) {
  return detail::frame_record(FrameKind::InstalledApps, apps);
}

std::expected<AppList, mw::json::Error> decode_app_list(std::span<const std::uint8_t> payload) {
  return detail::read_record<AppList>(payload);
}

std::expected<WindowList, mw::json::Error> decode_window_list(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<WindowList>(payload);
}

std::expected<ActivateApp, mw::json::Error> decode_activate_app(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<ActivateApp>(payload);
}

std::expected<QuitApp, mw::json::Error> decode_quit_app(std::span<const std::uint8_t> payload) {
  return detail::read_record<QuitApp>(payload);
}

}  // namespace mw::protocol
