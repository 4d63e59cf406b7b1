#include "mw/agent_tools/workspace.hpp"

#include <mutex>

namespace mw::agent_tools {
namespace {
std::mutex g_active_mutex;
std::optional<Workspace> g_active;
}  // namespace

void set_active_workspace(std::optional<Workspace> workspace) {
  const std::lock_guard lock(g_active_mutex);
  g_active = std::move(workspace);
}

std::optional<Workspace> active_workspace() {
  const std::lock_guard lock(g_active_mutex);
  return g_active;
}

}  // namespace mw::agent_tools
