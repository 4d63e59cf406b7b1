// The tool host: the catalogue it advertises, the dispatcher, and the thread that runs calls.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/agent_tools/result.hpp"
#include "mw/agent_tools/roots.hpp"
#include "mw/base/bytes.hpp"
#include "mw/base/channel.hpp"
#include "mw/protocol/agent_messages.hpp"

namespace mw::agent_tools {

inline constexpr std::size_t kListLimit = 500;
inline constexpr std::size_t kTextLimit = 262144;
inline constexpr std::size_t kClipboardLimit = 65536;
inline constexpr std::size_t kSearchOutputLimit = 65536;
inline constexpr std::size_t kUrlLimit = 2048;

protocol::AgentToolAdvertise tool_catalogue(std::string_view computer_id, const std::vector<std::string>& roots,
                                            ToolScope scope, std::optional<std::string> workspace_id);

// The advertisement for now: the active workspace, the roots, the catalogue.
protocol::AgentToolAdvertise current_advertisement(std::string_view computer_id,
                                                   const SharedRootsReader& devices_shared_roots);
// "  [tools] advertised {n} tools workspace={id}"
std::string advertisement_line(const protocol::AgentToolAdvertise& advertise);

ToolResult dispatch_tool(const protocol::AgentToolInvoke& invoke, const std::vector<std::string>& shared,
                         const std::vector<std::string>& extra, const ProtectedFolders& protected_folders);
ToolResult run_tool_call(const protocol::AgentToolInvoke& invoke, const std::vector<std::string>& shared);
// "  [tools] invoke {id} ok={ok}", the id escaped for the log.
std::string invoke_line(std::string_view id, bool ok);

// Runs calls one at a time until the channel closes: each answer is encoded and handed to
// `send`, each call logged on standard output.
void run_tool_host(Receiver<protocol::AgentToolInvoke> calls, std::function<void(Bytes)> send,
                   SharedRootsReader devices_shared_roots);

}  // namespace mw::agent_tools
