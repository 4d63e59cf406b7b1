// A named set of folders the user picked for the assistant, and the process-wide active one.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace mw::agent_tools {

struct Workspace {
  std::string id;
  std::string name;
  std::vector<std::string> folders;
  double created_at = 0;
  double updated_at = 0;
  friend bool operator==(const Workspace&, const Workspace&) = default;
};

// Written by the main loop, read by the tool host and the advertisement; each access copies
// under one mutex.
void set_active_workspace(std::optional<Workspace> workspace);
std::optional<Workspace> active_workspace();

}  // namespace mw::agent_tools
