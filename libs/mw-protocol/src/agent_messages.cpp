#include "mw/protocol/agent_messages.hpp"

#include "json_body.hpp"

namespace mw::protocol {
namespace {

// AgentToolResult as it is written: `truncated` appears only when true, so it travels as an
// optional that is set only then.
struct AgentToolResultBody {
  std::string call_id;
  bool ok = false;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<bool> truncated;
  std::optional<std::string> code;
};

}  // namespace
}  // namespace mw::protocol

template <>
struct mw::json::Describe<mw::protocol::AgentToolResultBody> {
  using T = mw::protocol::AgentToolResultBody;
  static constexpr std::string_view name = "AgentToolResult";
  static auto fields() {
    return std::tuple{field("callID", &T::call_id), field("ok", &T::ok),
                      field("output", &T::output),  field("error", &T::error),
                      field("truncated", &T::truncated), field("code", &T::code)};
  }
};

namespace mw::protocol {

mw::Bytes encode_agent_tool_advertise(const AgentToolAdvertise& advertise) {
  return detail::frame_record(FrameKind::AgentToolAdvertise, advertise);
}

mw::Bytes encode_agent_tool_result(const AgentToolResult& result) {
  AgentToolResultBody body;
  body.call_id = result.call_id;
  body.ok = result.ok;
  body.output = result.output;
  body.error = result.error;
  if (result.truncated) body.truncated = true;
  body.code = result.code;
  return detail::frame_record(FrameKind::AgentToolResult, body);
}

std::expected<AgentTask, mw::json::Error> decode_agent_task(std::span<const std::uint8_t> payload) {
  return detail::read_record<AgentTask>(payload);
}

std::expected<AgentToolInvoke, mw::json::Error> decode_agent_tool_invoke(
    std::span<const std::uint8_t> payload) {
  return detail::read_record<AgentToolInvoke>(payload);
}

}  // namespace mw::protocol
