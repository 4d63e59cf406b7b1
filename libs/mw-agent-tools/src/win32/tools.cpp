// The file tools on Windows: unavailable until they can be confined to the shared folders as
// on Linux (handles opened relative to their parent, reparse points refused; see the design
// doc). Until then every file tool answers so, and nothing is opened unconfined.
#include "../tools.hpp"

namespace mw::agent_tools::detail {
namespace {

ToolResult unavailable(const CallContext& context) {
  return tool_error_with_code(context.call_id,
                              "the file tools are not available on Windows yet: their confinement to the shared "
                              "folders is not built",
                              kCodeFailed);
}

}  // namespace

ToolResult list_dir(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult read_file(const CallContext& context, const Args&, bool) { return unavailable(context); }
ToolResult write_file(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult append_file(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult make_dir(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult move_file(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult delete_file(const CallContext& context, const Args&) { return unavailable(context); }
ToolResult search_files(const CallContext& context, const Args&) { return unavailable(context); }

}  // namespace mw::agent_tools::detail
