#include "mw/protocol/handshake_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {

std::vector<std::string> client_hello_capabilities(bool input_control, bool extended_display) {
  std::vector<std::string> caps{"latencyProbe", "commandResult", "peerAuth", "agentTask",
                                "focusState"};
  if (input_control) {
    caps.insert(caps.end(), {"nativeOptionSelection", "axPress", "strictRef"});
  }
  if (extended_display) caps.emplace_back("extendedDisplay");
  return caps;
}

mw::Bytes encode_client_hello(const ClientHello& hello) {
  return detail::frame_record(FrameKind::ClientHello, hello);
}

mw::Bytes encode_session_reply(const SessionReply& reply) {
  return detail::frame_record(FrameKind::SessionReply, reply);
}

mw::Bytes encode_client_proof(std::string_view mac) {
  return detail::frame_record(FrameKind::ClientProof, ClientProof{std::string(mac)});
}

std::expected<SessionReply, mw::json::Error> decode_session_reply(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<SessionReply>(payload);
}

std::expected<PhoneHello, mw::json::Error> decode_phone_hello(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<PhoneHello>(payload);
}

}  // namespace mw::protocol
