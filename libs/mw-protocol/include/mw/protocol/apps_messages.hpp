// Application and window messages: the running-app, window and installed-app lists the PC
// sends on request, and the phone's requests to bring an app to the front or quit it.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"

namespace mw::protocol {

// One running application.
struct AppInfo {
  std::string id;  // "pid:<decimal process id>"
  std::string name;
  std::int32_t pid = 0;
  bool is_active = false;
  std::optional<mw::Bytes> icon_png;  // PNG; absent is left out of the body
  bool operator==(const AppInfo&) const = default;
};

// Kind 12: the running applications, in the producer's order.
struct AppList {
  std::vector<AppInfo> apps;
  bool operator==(const AppList&) const = default;
};

// One open window.
struct WindowInfo {
  std::string id;  // "<pid>:<window handle>"
  std::string app_id;
  std::string app_name;
  std::string title;
  bool is_active = false;
  double width = 0;
  double height = 0;
  std::optional<mw::Bytes> snapshot_jpeg;  // JPEG thumbnail; absent is left out of the body
  bool operator==(const WindowInfo&) const = default;
};

// Kind 24: the open windows.
struct WindowList {
  std::vector<WindowInfo> windows;
  bool can_capture = false;  // at least one thumbnail could be taken
  bool operator==(const WindowList&) const = default;
};

// One application that can be started.
struct InstalledApp {
  std::string id;
  std::string name;
  std::optional<mw::Bytes> icon_png;
  bool operator==(const InstalledApp&) const = default;
};

// Kind 33 (PC to phone only).
struct InstalledApps {
  std::vector<InstalledApp> apps;
  bool operator==(const InstalledApps&) const = default;
};

// Kind 14 (phone to PC only): bring an application, or one of its windows, to the front.
struct ActivateApp {
  std::string id;
  std::optional<std::string> window_title;
  std::optional<std::string> request_id;  // repeated by the CommandResult that answers
  bool operator==(const ActivateApp&) const = default;
};

// Kind 22 (phone to PC only): quit an application.
struct QuitApp {
  std::string id;
  bool force = false;  // end the process without asking it to close first
  std::optional<std::string> request_id;
  bool operator==(const QuitApp&) const = default;
};

mw::Bytes encode_app_list(const AppList& list);
mw::Bytes encode_window_list(const WindowList& list);
mw::Bytes encode_installed_apps(const InstalledApps& apps);

std::expected<AppList, mw::json::Error> decode_app_list(std::span<const std::uint8_t> payload);
std::expected<WindowList, mw::json::Error> decode_window_list(std::span<const std::uint8_t> payload);
std::expected<ActivateApp, mw::json::Error> decode_activate_app(std::span<const std::uint8_t> payload);
std::expected<QuitApp, mw::json::Error> decode_quit_app(std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::Describe<mw::protocol::AppInfo> {
  using T = mw::protocol::AppInfo;
  static constexpr std::string_view name = "AppInfo";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("name", &T::name), field("pid", &T::pid),
                      field("isActive", &T::is_active), field("iconPNG", &T::icon_png)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::AppList> {
  using T = mw::protocol::AppList;
  static constexpr std::string_view name = "AppList";
  static auto fields() { return std::tuple{field("apps", &T::apps)}; }
};

template <>
struct mw::json::Describe<mw::protocol::WindowInfo> {
  using T = mw::protocol::WindowInfo;
  static constexpr std::string_view name = "WindowInfo";
  static auto fields() {
    return std::tuple{field("id", &T::id),
                      field("appId", &T::app_id),
                      field("appName", &T::app_name),
                      field("title", &T::title),
                      field("isActive", &T::is_active),
                      field("width", &T::width, 0.0),
                      field("height", &T::height, 0.0),
                      field("snapshotJPEG", &T::snapshot_jpeg)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::WindowList> {
  using T = mw::protocol::WindowList;
  static constexpr std::string_view name = "WindowList";
  static auto fields() {
    return std::tuple{field("windows", &T::windows), field("canCapture", &T::can_capture)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::InstalledApp> {
  using T = mw::protocol::InstalledApp;
  static constexpr std::string_view name = "InstalledApp";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("name", &T::name),
                      field("iconPNG", &T::icon_png)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::InstalledApps> {
  using T = mw::protocol::InstalledApps;
  static constexpr std::string_view name = "InstalledApps";
  static auto fields() { return std::tuple{field("apps", &T::apps)}; }
};

template <>
struct mw::json::Describe<mw::protocol::ActivateApp> {
  using T = mw::protocol::ActivateApp;
  static constexpr std::string_view name = "ActivateApp";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("windowTitle", &T::window_title),
                      field("requestId", &T::request_id)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::QuitApp> {
  using T = mw::protocol::QuitApp;
  static constexpr std::string_view name = "QuitApp";
  static auto fields() {
    return std::tuple{field("id", &T::id), field("force", &T::force, false),
                      field("requestId", &T::request_id)};
  }
};
