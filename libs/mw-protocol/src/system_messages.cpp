#include "mw/protocol/system_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

mw::Bytes encode_notification(const Notification& notification) {
  return detail::frame_record(FrameKind::Notification, notification);
}

mw::Bytes encode_command_result(const CommandResult& result) {
  return detail::frame_record(FrameKind::CommandResult, result);
}

std::expected<SystemCommand, mw::json::Error> decode_system_command(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<SystemCommand>(payload);
}

std::expected<Notification, mw::json::Error> decode_notification(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<Notification>(payload);
}

std::expected<CommandResult, mw::json::Error> decode_command_result(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<CommandResult>(payload);
}

}  // namespace mw::protocol
