// The outcome of one tool call and the helpers every tool builds it with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

#include "mw/protocol/agent_messages.hpp"

namespace mw::agent_tools {

using ToolResult = protocol::AgentToolResult;

inline constexpr std::string_view kCodeNotGranted = "notGranted";
inline constexpr std::string_view kCodeOutOfScope = "outOfScope";
inline constexpr std::string_view kCodeDenied = "denied";
inline constexpr std::string_view kCodeFailed = "failed";

ToolResult tool_ok(std::string_view call_id, std::string output, bool truncated = false);
ToolResult tool_error(std::string_view call_id, std::string error);
ToolResult tool_error_with_code(std::string_view call_id, std::string error, std::string_view code);

// `text` cut to at most `limit` bytes at a UTF-8 character boundary (stepping back over
// continuation bytes), and whether it was cut.
std::pair<std::string, bool> truncate_utf8(std::string_view text, std::size_t limit);

}  // namespace mw::agent_tools
