#include "mw/agent_tools/result.hpp"

namespace mw::agent_tools {

ToolResult tool_ok(std::string_view call_id, std::string output, bool truncated) {
  ToolResult r;
  r.call_id = std::string(call_id);
  r.ok = true;
  r.output = std::move(output);
  r.truncated = truncated;
  return r;
}

ToolResult tool_error(std::string_view call_id, std::string error) {
  ToolResult r;
  r.call_id = std::string(call_id);
  r.error = std::move(error);
  return r;
}

ToolResult tool_error_with_code(std::string_view call_id, std::string error, std::string_view code) {
  ToolResult r = tool_error(call_id, std::move(error));
  r.code = std::string(code);
  return r;
}

std::pair<std::string, bool> truncate_utf8(std::string_view text, std::size_t limit) {
  if (text.size() <= limit) return {std::string(text), false};
  std::size_t n = limit;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  return {std::string(text.substr(0, n)), true};
}

}  // namespace mw::agent_tools
