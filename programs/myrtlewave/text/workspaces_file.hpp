// workspaces.json as text: the store's contents, the file's text for them and the decoding of
// a file's text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/agent_tools/workspace.hpp"

namespace mw::app {

using agent_tools::Workspace;

inline constexpr std::size_t MAX_WORKSPACES = 20;
inline constexpr std::size_t MAX_WORKSPACE_FOLDERS = 10;
inline constexpr std::uint32_t kWorkspaceSchema = 1;

struct WorkspaceStore {
  std::vector<Workspace> workspaces;
  std::optional<std::string> last_used_id;
  std::uint32_t schema_version = 0;
  std::optional<std::filesystem::path> path;
  bool read_only = false;
};

// The file's text for a store (indented, keys in their fixed order).
std::string workspaces_text(const WorkspaceStore& store);
// The document in a file's text, or the decoder's complaint.
struct WorkspaceDocument {
  std::uint32_t schema_version = 1;
  std::vector<Workspace> workspaces;
  std::optional<std::string> last_used_id;
};
std::expected<WorkspaceDocument, std::string> parse_workspaces(std::string_view text);

}  // namespace mw::app
