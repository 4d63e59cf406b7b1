// System commands from the phone, notifications and command results (both ways).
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

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"

namespace mw::protocol {

enum class SystemCommandKind : std::uint8_t {
  VolumeUp,
  VolumeDown,
  VolumeMute,
  BrightnessUp,
  BrightnessDown,
  MediaPlayPause,
  MediaNext,
  MediaPrevious,
  LaunchApp,  // `argument` names the application
  OpenUrl,    // `argument` is the address
  ShowDesktop,
  LookUp,
  NotificationCenter,
};

// Kind 25 (phone to PC only).
struct SystemCommand {
  SystemCommandKind command{};
  std::optional<std::string> argument;
  std::optional<std::string> request_id;  // repeated by the CommandResult that answers
  bool operator==(const SystemCommand&) const = default;
};

// Kind 34 (both ways).
struct Notification {
  std::string app;
  std::string title;
  std::string subtitle;
  std::string body;
  std::optional<std::string> window_title;
  bool operator==(const Notification&) const = default;
};

enum class CommandStatus : std::uint8_t {
  Ok,
  AppNotRunning,
  NoPermission,
  NoWindow,
  Cancelled,
  Failed,
};

// Kind 35 (both ways): the outcome of a request that carried a requestId.
struct CommandResult {
  std::string request_id;
  CommandStatus status{};
  std::optional<std::string> detail;
  bool operator==(const CommandResult&) const = default;
};

mw::Bytes encode_notification(const Notification& notification);
mw::Bytes encode_command_result(const CommandResult& result);

std::expected<SystemCommand, mw::json::Error> decode_system_command(
    std::span<const std::uint8_t> payload);
std::expected<Notification, mw::json::Error> decode_notification(
    std::span<const std::uint8_t> payload);
std::expected<CommandResult, mw::json::Error> decode_command_result(
    std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::SystemCommandKind> {
  using E = mw::protocol::SystemCommandKind;
  static constexpr std::array<std::pair<E, std::string_view>, 13> items{{
      {E::VolumeUp, "volumeUp"},
      {E::VolumeDown, "volumeDown"},
      {E::VolumeMute, "volumeMute"},
      {E::BrightnessUp, "brightnessUp"},
      {E::BrightnessDown, "brightnessDown"},
      {E::MediaPlayPause, "mediaPlayPause"},
      {E::MediaNext, "mediaNext"},
      {E::MediaPrevious, "mediaPrevious"},
      {E::LaunchApp, "launchApp"},
      {E::OpenUrl, "openURL"},
      {E::ShowDesktop, "showDesktop"},
      {E::LookUp, "lookUp"},
      {E::NotificationCenter, "notificationCenter"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::CommandStatus> {
  using E = mw::protocol::CommandStatus;
  static constexpr std::array<std::pair<E, std::string_view>, 6> items{{
      {E::Ok, "ok"},
      {E::AppNotRunning, "appNotRunning"},
      {E::NoPermission, "noPermission"},
      {E::NoWindow, "noWindow"},
      {E::Cancelled, "cancelled"},
      {E::Failed, "failed"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::SystemCommand> {
  using T = mw::protocol::SystemCommand;
  static constexpr std::string_view name = "SystemCommand";
  static auto fields() {
    return std::tuple{field("command", &T::command), field("argument", &T::argument),
                      field("requestId", &T::request_id)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::Notification> {
  using T = mw::protocol::Notification;
  static constexpr std::string_view name = "Notification";
  static auto fields() {
    return std::tuple{field("app", &T::app), field("title", &T::title, ""),
                      field("subtitle", &T::subtitle, ""), field("body", &T::body, ""),
                      field("windowTitle", &T::window_title)};
  }
};

template <>
struct mw::json::Describe<mw::protocol::CommandResult> {
  using T = mw::protocol::CommandResult;
  static constexpr std::string_view name = "CommandResult";
  static auto fields() {
    return std::tuple{field("requestId", &T::request_id), field("status", &T::status),
                      field("detail", &T::detail)};
  }
};
