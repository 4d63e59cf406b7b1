// The user's named workspaces (workspaces.json in APPDATA/Myrtlewave), the phone's and the
// tray's requests about them, the folder picker's results and the assistant's tool host.
//
// The store belongs to the main loop; the active workspace is process-wide (the tool host reads
// it). A store whose file cannot be read, decoded or was written by a newer schema is opened
// empty and read-only, and the file is never touched during the run.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mw/app/app_context.hpp"
#include "mw/base/channel.hpp"
#include "mw/protocol/conversation_messages.hpp"
#include "workspaces_file.hpp"

namespace mw::app {

std::optional<std::filesystem::path> workspaces_path();
// Never fails: problems are written to `err` and end in an empty (maybe read-only) store.
WorkspaceStore load_workspaces(const std::optional<std::filesystem::path>& path, const LoopOutput& output);
void save_workspaces(WorkspaceStore& store, const LoopOutput& output);
void select_workspace(WorkspaceStore& store, std::string_view id, const LoopOutput& output);
const Workspace* find_workspace(const std::vector<Workspace>& workspaces, std::string_view id);
std::expected<Workspace, std::string> create_workspace(WorkspaceStore& store, const std::vector<std::string>& picked,
                                                       const LoopOutput& output);
protocol::WorkspaceState build_workspace_state(const WorkspaceStore& store, const std::optional<std::string>& active_id);

// What the tray asks the main loop to do.
struct SelectWorkspace {
  std::string id;
};
struct OpenPicker {};
struct UsePersonalFolder {};
using WorkspaceChoice = std::variant<SelectWorkspace, OpenPicker, UsePersonalFolder>;
void queue_workspace_choice(WorkspaceChoice choice);
std::vector<WorkspaceChoice> take_workspace_choices();

// The tray's workspace menu: one entry per stored workspace.
struct WorkspaceMenuEntry {
  std::string id;
  std::string name;
  bool active = false;
  friend bool operator==(const WorkspaceMenuEntry&, const WorkspaceMenuEntry&) = default;
};
void publish_workspace_menu(const std::vector<Workspace>& workspaces, const std::optional<std::string>& active_id);
std::vector<WorkspaceMenuEntry> clone_picker_entries();

// One answer of a folder picker: the folders (empty: cancelled) or a failure text.
struct FolderPickerResult {
  std::optional<std::string> request_id;
  std::variant<std::vector<std::string>, std::string> outcome;
};
// The picker this build has: its two test hooks, else a failure text.
std::variant<std::vector<std::string>, std::string> pick_folders();

// The loop's part: the store, the active id, the picker channel and the tool host's queue.
struct WorkspacesFeature {
  WorkspaceStore store;
  std::optional<std::string> active_id;
  Sender<FolderPickerResult> picker_sender;
  Receiver<FolderPickerResult> picker_results;
  Sender<protocol::AgentToolInvoke> tool_calls;
  std::string computer_id;
  bool started = false;  // a loop without the tool host (tests of other features) advertises nothing

  // Start-up: loads the store, publishes the menu and starts the tool host thread.
  void start(AppContext& app, std::string computer_id);
  // The phone's session became live: the tools and the workspaces.
  void on_live(AppContext& app);
  // Events.
  void on(AppContext& app, const protocol::AgentToolInvoke& invoke);
  void on(AppContext& app, const protocol::WorkspaceRequest& request);
  void on_picker_result(AppContext& app, const FolderPickerResult& result);
  void apply_choice(AppContext& app, const WorkspaceChoice& choice, bool live);
  // Tick: the tray's choices and the pickers' answers.
  void tick(AppContext& app, bool live);
  void shut_down();

  void advertise(AppContext& app);
  void send_state(AppContext& app);
  void start_folder_picker(std::optional<std::string> request_id);
};

}  // namespace mw::app
