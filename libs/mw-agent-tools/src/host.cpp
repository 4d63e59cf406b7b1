#include "mw/agent_tools/host.hpp"

#include <cstdio>
#include <fmt/format.h>

#include "mw/agent_tools/workspace.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "tools.hpp"

namespace mw::agent_tools {
namespace {

using protocol::AgentToolDescriptor;
using protocol::ToolTier;

constexpr std::string_view kPathSchema =
    R"({"type":"object","properties":{"path":{"type":"string"}},"required":["path"]})";

AgentToolDescriptor new_tool_spec(std::string_view id, std::string_view title, std::string_view summary,
                                  std::string_view schema, ToolTier tier) {
  return {std::string(id), std::string(title), std::string(summary), std::string(schema), tier};
}

// Whether a parse of `args` succeeds: one JSON value and nothing after it but JSON white space
// (the parser already allows exactly that).
}  // namespace

protocol::AgentToolAdvertise tool_catalogue(std::string_view computer_id, const std::vector<std::string>& roots,
                                            ToolScope scope, std::optional<std::string> workspace_id) {
  protocol::AgentToolAdvertise out;
  out.computer_id = std::string(computer_id);
  out.tools.push_back(new_tool_spec("openURL", "Open URL", "Open an http(s) link in this computer's browser.",
                                    R"({"type":"object","properties":{"url":{"type":"string"}},"required":["url"]})",
                                    ToolTier::Execute));
  out.tools.push_back(new_tool_spec("readClipboard", "Read Clipboard",
                                    "Read the text currently on this computer's clipboard.",
                                    R"({"type":"object","properties":{}})", ToolTier::Read));
  if (!roots.empty()) {
    out.tools.push_back(new_tool_spec(
        "searchFiles", "Search Files",
        "Search for text inside the files of a folder this computer shares with you (like grep). Returns the "
        "matching lines with their file and line number.",
        R"({"type":"object","properties":{"query":{"type":"string"},"path":{"type":"string"},"glob":{"type":"string"}},"required":["query"]})",
        ToolTier::Read));
    out.tools.push_back(new_tool_spec("listDir", "List Files",
                                      "List the files in a folder this computer shares with you.", kPathSchema,
                                      ToolTier::Read));
    out.tools.push_back(new_tool_spec("readFile", "Read File",
                                      "Read a UTF-8 text file inside a folder this computer shares with you.",
                                      kPathSchema, ToolTier::Read));
    out.tools.push_back(new_tool_spec("readDocument", "Read Document",
                                      "Read a document inside a folder this computer shares with you.", kPathSchema,
                                      ToolTier::Read));
    out.tools.push_back(new_tool_spec(
        "writeFile", "Create File",
        "Create a new text file inside a folder this computer shares with you. It never overwrites an existing "
        "file unless asked to replace it.",
        R"({"type":"object","properties":{"path":{"type":"string"},"text":{"type":"string"},"replace":{"type":"boolean"}},"required":["path","text"]})",
        ToolTier::Write));
    out.tools.push_back(new_tool_spec(
        "appendFile", "Append to File",
        "Append UTF-8 text to a file inside a folder this computer shares with you, creating it if it does not "
        "exist.",
        R"({"type":"object","properties":{"path":{"type":"string"},"text":{"type":"string"}},"required":["path","text"]})",
        ToolTier::Write));
    out.tools.push_back(new_tool_spec(
        "deleteFile", "Delete File",
        "Delete a file inside a folder this computer shares with you. It moves to the Recycle Bin.", kPathSchema,
        ToolTier::Write));
    out.tools.push_back(new_tool_spec(
        "makeDir", "Create Folder",
        "Create a folder inside a folder this computer shares with you. Creating the same folder twice is fine.",
        kPathSchema, ToolTier::Write));
    out.tools.push_back(new_tool_spec(
        "moveFile", "Move or Rename File",
        "Move or rename a file inside a folder this computer shares with you. Existing destinations are not "
        "overwritten unless explicitly requested.",
        R"({"type":"object","properties":{"from":{"type":"string"},"to":{"type":"string"},"overwrite":{"type":"boolean"}},"required":["from","to"]})",
        ToolTier::Write));
    std::vector<std::string> texts;
    for (const auto& root : roots) texts.push_back(to_valid_utf8(root));
    out.roots = std::move(texts);
  }
  out.workspace_id = std::move(workspace_id);
  out.scope = scope;
  return out;
}

protocol::AgentToolAdvertise current_advertisement(std::string_view computer_id,
                                                   const SharedRootsReader& devices_shared_roots) {
  std::optional<std::string> workspace_id;
  if (auto workspace = active_workspace(); workspace && !workspace->folders.empty()) workspace_id = workspace->id;
  const ToolRoots roots = shared_roots(devices_shared_roots);
  return tool_catalogue(computer_id, roots.roots, roots.scope, std::move(workspace_id));
}

std::string advertisement_line(const protocol::AgentToolAdvertise& advertise) {
  return fmt::format("  [tools] advertised {} tools workspace={}", advertise.tools.size(),
                     advertise.workspace_id ? escape_for_log(*advertise.workspace_id) : std::string("none"));
}

ToolResult dispatch_tool(const protocol::AgentToolInvoke& invoke, const std::vector<std::string>& shared,
                         const std::vector<std::string>& extra, const ProtectedFolders& protected_folders) {
  CallContext context;
  context.roots = shared;
  context.roots.insert(context.roots.end(), extra.begin(), extra.end());
  context.shared_root_count = shared.size();
  context.protected_folders = protected_folders;
  context.call_id = invoke.call_id;

  bool granted = false;
  if (invoke.granted) {
    for (const auto& g : *invoke.granted) granted = granted || g == invoke.id;
  }
  if (!granted)
    return tool_error_with_code(invoke.call_id, "this tool was not approved for this run on the phone",
                                kCodeNotGranted);
  const auto value = json::parse(invoke.args);
  if (!value) return tool_error(invoke.call_id, "invalid args");
  detail::Args args;
  if (value->is_object()) {
    args.object = &*value;
    args.path = args.string("path");
    args.text = args.string("text");
  }
  const std::string_view id = invoke.id;
  if (id == "listDir") return detail::list_dir(context, args);
  if (id == "readFile") return detail::read_file(context, args, false);
  if (id == "readDocument") return detail::read_file(context, args, true);
  if (id == "searchFiles") return detail::search_files(context, args);
  if (id == "readClipboard") return detail::read_clipboard(context);
  if (id == "writeFile") return detail::write_file(context, args);
  if (id == "appendFile") return detail::append_file(context, args);
  if (id == "makeDir") return detail::make_dir(context, args);
  if (id == "moveFile") return detail::move_file(context, args);
  if (id == "deleteFile") return detail::delete_file(context, args);
  if (id == "openURL") return detail::open_url(context, args);
  return tool_error(invoke.call_id, fmt::format("unknown tool: {}", invoke.id));
}

ToolResult run_tool_call(const protocol::AgentToolInvoke& invoke, const std::vector<std::string>& shared) {
  std::vector<std::string> extra;
  if (invoke.extra_roots && !invoke.extra_roots->empty()) extra = accepted_extra_roots(shared, *invoke.extra_roots);
  return dispatch_tool(invoke, shared, extra, protected_folders());
}

std::string invoke_line(std::string_view id, bool ok) {
  return fmt::format("  [tools] invoke {} ok={}", escape_for_log(id), ok);
}

void run_tool_host(Receiver<protocol::AgentToolInvoke> calls, std::function<void(Bytes)> send,
                   SharedRootsReader devices_shared_roots) {
  while (true) {
    auto invoke = calls.recv_blocking();
    if (!invoke) {
      if (invoke.error() == RecvStatus::Closed) return;
      continue;
    }
    ToolResult result;
    try {
      const ToolRoots roots = shared_roots(devices_shared_roots);
      result = run_tool_call(*invoke, roots.roots);
    } catch (...) {
      // Whatever a tool throws (not only std::exception), the phone gets its answer and the
      // host goes on with the next call instead of taking the program down.
      result = tool_error(invoke->call_id, "the tool host crashed");
    }
    std::fputs((invoke_line(invoke->id, result.ok) + "\n").c_str(), stdout);
    std::fflush(stdout);
    if (send) send(protocol::encode_agent_tool_result(result));
  }
}

}  // namespace mw::agent_tools
