#include "mw/protocol/conversation_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

mw::Bytes encode_conversation_append(const ConversationAppend& append) {
  return detail::frame_record(FrameKind::ConversationAppend, append);
}

mw::Bytes encode_workspace_state(const WorkspaceState& state) {
  return detail::frame_record(FrameKind::WorkspaceState, state);
}

std::expected<ConversationSnapshot, mw::json::Error> decode_conversation(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<ConversationSnapshot>(payload);
}

std::expected<WorkspaceRequest, mw::json::Error> decode_workspace_request(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<WorkspaceRequest>(payload);
}

}  // namespace mw::protocol
