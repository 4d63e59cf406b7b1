// The tool branches the dispatcher routes to.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "mw/agent_tools/result.hpp"
#include "mw/agent_tools/roots.hpp"
#include "mw/base/json.hpp"

namespace mw::agent_tools::detail {

// The parsed arguments: the object (null when the value was not one) and its two common members.
struct Args {
  const json::Value* object = nullptr;
  std::optional<std::string> path;
  std::optional<std::string> text;
  std::optional<std::string> string(std::string_view key) const;
  bool is_true(std::string_view key) const;
};

ToolResult list_dir(const CallContext& context, const Args& args);
ToolResult read_file(const CallContext& context, const Args& args, bool as_document);
ToolResult read_clipboard(const CallContext& context);
ToolResult write_file(const CallContext& context, const Args& args);
ToolResult append_file(const CallContext& context, const Args& args);
ToolResult make_dir(const CallContext& context, const Args& args);
ToolResult move_file(const CallContext& context, const Args& args);
ToolResult delete_file(const CallContext& context, const Args& args);
ToolResult open_url(const CallContext& context, const Args& args);
ToolResult search_files(const CallContext& context, const Args& args);

// Reads at most `limit` bytes from `fd`, retrying interrupted reads; none on a read error.
std::optional<std::string> read_at_most(int fd, std::size_t limit);

}  // namespace mw::agent_tools::detail
