#include "workspaces.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>

#include "features/preferences.hpp"
#include "mw/agent_tools/host.hpp"
#include "mw/agent_tools/roots.hpp"
#include "mw/app/language.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/base/uuid.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/win/environment.hpp"

namespace mw::app {
namespace {

std::mutex g_choices_mutex;
std::vector<WorkspaceChoice> g_choices;
std::mutex g_menu_mutex;
std::vector<WorkspaceMenuEntry> g_menu;

double unix_seconds_now() {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  if (since_epoch.count() < 0) return 0;
  return std::chrono::duration<double>(since_epoch).count();
}

std::string system_error_text(const std::error_code& ec) { return ec.message(); }

}  // namespace

std::optional<std::filesystem::path> workspaces_path() {
  auto folder = win::product_folder("APPDATA");
  if (!folder) return std::nullopt;
  return *folder / "workspaces.json";
}

WorkspaceStore load_workspaces(const std::optional<std::filesystem::path>& path, const LoopOutput& output) {
  WorkspaceStore store;
  if (!path) return store;
  store.path = path;
  auto read_only = [&] {
    WorkspaceStore empty;
    empty.path = path;
    empty.read_only = true;
    return empty;
  };
  auto text = read_file(*path);
  if (!text && text.error() == std::errc::no_such_file_or_directory) {
    save_workspaces(store, output);
    return store;
  }
  if (!text || !is_valid_utf8(*text)) {
    const std::string why = text ? std::string("the file is not valid UTF-8") : system_error_text(text.error());
    output.err(fmt::format("[workspace] {} could not be read ({}); leaving it untouched and opening read-only",
                           path->string(), why));
    return read_only();
  }
  auto doc = parse_workspaces(*text);
  if (!doc) {
    output.err(fmt::format("[workspace] {} could not be decoded ({}); leaving it untouched and opening read-only",
                           path->string(), doc.error()));
    return read_only();
  }
  if (doc->schema_version > kWorkspaceSchema) {
    output.err(fmt::format("[workspace] {} was written by schema {} (this build supports {}); opening it read-only",
                           path->string(), doc->schema_version, kWorkspaceSchema));
    return read_only();
  }
  store.schema_version = doc->schema_version;
  store.workspaces = std::move(doc->workspaces);
  store.last_used_id = std::move(doc->last_used_id);
  if (store.last_used_id && !find_workspace(store.workspaces, *store.last_used_id)) store.last_used_id.reset();
  return store;
}

void save_workspaces(WorkspaceStore& store, const LoopOutput& output) {
  if (store.read_only || !store.path) return;
  (void)mw::create_directories(store.path->parent_path());
  store.schema_version = kWorkspaceSchema;
  // Replaced as a whole, so a crash mid-save never leaves half a file.
  if (auto written = write_file_atomic(*store.path, workspaces_text(store)); !written)
    output.err(fmt::format("[workspace] could not save {} ({}); this change is lost at the next launch",
                           store.path->string(), system_error_text(written.error())));
}

void select_workspace(WorkspaceStore& store, std::string_view id, const LoopOutput& output) {
  if (!find_workspace(store.workspaces, id)) return;
  if (store.last_used_id == id) return;
  store.last_used_id = std::string(id);
  save_workspaces(store, output);
}

const Workspace* find_workspace(const std::vector<Workspace>& workspaces, std::string_view id) {
  for (const auto& w : workspaces) {
    if (w.id == id) return &w;
  }
  return nullptr;
}

std::expected<Workspace, std::string> create_workspace(WorkspaceStore& store, const std::vector<std::string>& picked,
                                                       const LoopOutput& output) {
  if (store.read_only) return std::unexpected(std::string("this computer's workspace list was written by a newer version"));
  if (store.workspaces.size() >= MAX_WORKSPACES)
    return std::unexpected(fmt::format("this computer already holds {} workspaces", MAX_WORKSPACES));
  std::vector<std::string> folders;
  for (const auto& path : picked) {
    const auto resolved = agent_tools::resolve_existing(path);
    if (!resolved) return std::unexpected(fmt::format("the folder {} does not exist", path));
    std::error_code ec;
    if (!std::filesystem::is_directory(*resolved, ec))
      return std::unexpected(fmt::format("{} is not a folder", path));
    std::string text = to_valid_utf8(*resolved);
    if (std::find(folders.begin(), folders.end(), text) == folders.end()) folders.push_back(std::move(text));
  }
  if (folders.size() > MAX_WORKSPACE_FOLDERS)
    return std::unexpected(fmt::format("a workspace holds at most {} folders", MAX_WORKSPACE_FOLDERS));
  std::string base;
  if (!folders.empty()) {
    const std::string& first = folders.front();
    const std::size_t slash = first.rfind('/');
    base = slash == std::string::npos ? first : first.substr(slash + 1);
  }
  if (base.empty()) base = "Workspace";
  auto taken = [&](std::string_view name) {
    return std::any_of(store.workspaces.begin(), store.workspaces.end(), [&](const Workspace& w) { return w.name == name; });
  };
  std::string name = base;
  if (taken(base)) {
    for (int n = 2; n <= 21; ++n) {
      if (std::string candidate = fmt::format("{} {}", base, n); !taken(candidate)) {
        name = std::move(candidate);
        break;
      }
    }
  }
  Workspace w;
  w.id = new_uuid();
  w.name = std::move(name);
  w.folders = std::move(folders);
  w.created_at = unix_seconds_now();
  w.updated_at = w.created_at;
  store.workspaces.push_back(w);
  save_workspaces(store, output);
  return w;
}

protocol::WorkspaceState build_workspace_state(const WorkspaceStore& store, const std::optional<std::string>& active_id) {
  protocol::WorkspaceState state;
  state.active_workspace_id = active_id;
  state.last_used_workspace_id = store.last_used_id;
  for (const auto& w : store.workspaces) state.workspaces.push_back({w.id, w.name, w.folders, w.updated_at});
  return state;
}

void queue_workspace_choice(WorkspaceChoice choice) {
  const std::lock_guard lock(g_choices_mutex);
  g_choices.push_back(std::move(choice));
}

std::vector<WorkspaceChoice> take_workspace_choices() {
  const std::lock_guard lock(g_choices_mutex);
  return std::exchange(g_choices, {});
}

void publish_workspace_menu(const std::vector<Workspace>& workspaces, const std::optional<std::string>& active_id) {
  std::vector<WorkspaceMenuEntry> entries;
  for (const auto& w : workspaces) entries.push_back({w.id, w.name, active_id == w.id});
  const std::lock_guard lock(g_menu_mutex);
  g_menu = std::move(entries);
}

std::vector<WorkspaceMenuEntry> clone_picker_entries() {
  const std::lock_guard lock(g_menu_mutex);
  return g_menu;
}

// ---- the loop's part ----------------------------------------------------------------------

void WorkspacesFeature::start(AppContext& app, std::string id) {
  computer_id = std::move(id);
  started = true;
  store = load_workspaces(workspaces_path(), app.output);
  active_id.reset();
  agent_tools::set_active_workspace(std::nullopt);
  auto [sender, receiver] = unbounded_channel<FolderPickerResult>();
  picker_sender = std::move(sender);
  picker_results = std::move(receiver);
  publish_workspace_menu(store.workspaces, active_id);

  auto [calls, host_calls] = unbounded_channel<protocol::AgentToolInvoke>();
  tool_calls = std::move(calls);
  // Never joined: it ends when the loop drops its sending end, after the calls already queued.
  std::thread([rx = std::move(host_calls), network = app.network]() mutable {
    agent_tools::run_tool_host(
        std::move(rx), [network](Bytes frame) { net::send_to_phone(network, std::move(frame)); },
        [] { return load_devices().shared_roots; });
  }).detach();
}

void WorkspacesFeature::advertise(AppContext& app) {
  if (!started) return;
  const auto ad = agent_tools::current_advertisement(computer_id, [] { return load_devices().shared_roots; });
  net::send_to_phone(app.network, protocol::encode_agent_tool_advertise(ad));
  app.output.out(agent_tools::advertisement_line(ad));
}

void WorkspacesFeature::send_state(AppContext& app) {
  net::send_to_phone(app.network, protocol::encode_workspace_state(build_workspace_state(store, active_id)));
}

void WorkspacesFeature::on_live(AppContext& app) {
  if (!started) return;
  advertise(app);
  send_state(app);
}

void WorkspacesFeature::on(AppContext&, const protocol::AgentToolInvoke& invoke) {
  (void)tool_calls.send(protocol::AgentToolInvoke(invoke));  // the host gone: dropped silently
}

namespace {

void send_result(AppContext& app, const std::string& request_id, protocol::CommandStatus status,
                 std::optional<std::string> detail) {
  protocol::CommandResult result;
  result.request_id = request_id;
  result.status = status;
  result.detail = std::move(detail);
  net::send_to_phone(app.network, protocol::encode_command_result(result));
}

}  // namespace

void WorkspacesFeature::on(AppContext& app, const protocol::WorkspaceRequest& request) {
  if (request.action == protocol::WorkspaceAction::OpenPicker) {
    start_folder_picker(request.request_id);
    return;
  }
  if (!request.workspace_id) {
    active_id.reset();
    agent_tools::set_active_workspace(std::nullopt);
    advertise(app);
    publish_workspace_menu(store.workspaces, active_id);
    send_result(app, request.request_id, protocol::CommandStatus::Ok, std::nullopt);
    send_state(app);
    return;
  }
  if (const Workspace* found = find_workspace(store.workspaces, *request.workspace_id)) {
    agent_tools::set_active_workspace(*found);
    active_id = found->id;
    select_workspace(store, *request.workspace_id, app.output);
    advertise(app);
    publish_workspace_menu(store.workspaces, active_id);
    send_result(app, request.request_id, protocol::CommandStatus::Ok, std::nullopt);
  } else {
    publish_workspace_menu(store.workspaces, active_id);
    send_result(app, request.request_id, protocol::CommandStatus::Failed,
                std::string("that workspace is no longer on this computer"));
  }
  send_state(app);
}

void WorkspacesFeature::on_picker_result(AppContext& app, const FolderPickerResult& result) {
  protocol::CommandStatus status = protocol::CommandStatus::Ok;
  std::optional<std::string> detail;
  if (const auto* failure = std::get_if<std::string>(&result.outcome)) {
    status = protocol::CommandStatus::Failed;
    detail = *failure;
  } else if (const auto& folders = std::get<std::vector<std::string>>(result.outcome); folders.empty()) {
    status = protocol::CommandStatus::Cancelled;
  } else if (auto created = create_workspace(store, folders, app.output); !created) {
    status = protocol::CommandStatus::Failed;
    detail = created.error();
  } else {
    agent_tools::set_active_workspace(*created);
    active_id = created->id;
    select_workspace(store, created->id, app.output);
    publish_workspace_menu(store.workspaces, active_id);
    advertise(app);
  }
  if (result.request_id) {
    send_result(app, *result.request_id, status, detail);
    if (status == protocol::CommandStatus::Ok) send_state(app);
    return;
  }
  if (status == protocol::CommandStatus::Ok) {
    send_state(app);
  } else if (status == protocol::CommandStatus::Failed) {
    app.output.err(fmt::format("[workspace] choose folders failed: {}", *detail));
    show_balloon(app.ui, std::string(pick_text("Myrtlewave workspace", "工作区")),
                 fmt::format("{}{}", pick_text("Choose folders failed: ", "选择文件夹失败："), *detail));
  }
}

void WorkspacesFeature::apply_choice(AppContext& app, const WorkspaceChoice& choice, bool live) {
  if (const auto* select = std::get_if<SelectWorkspace>(&choice)) {
    const Workspace* found = find_workspace(store.workspaces, select->id);
    if (!found) return;
    agent_tools::set_active_workspace(*found);
    active_id = found->id;
    select_workspace(store, select->id, app.output);
  } else if (std::holds_alternative<UsePersonalFolder>(choice)) {
    active_id.reset();
    agent_tools::set_active_workspace(std::nullopt);
  } else {
    start_folder_picker(std::nullopt);
    return;
  }
  publish_workspace_menu(store.workspaces, active_id);
  if (live) on_live(app);
}

void WorkspacesFeature::tick(AppContext& app, bool live) {
  for (const auto& choice : take_workspace_choices()) apply_choice(app, choice, live);
  while (auto result = picker_results.try_recv()) on_picker_result(app, *result);
}

void WorkspacesFeature::shut_down() { tool_calls.close(); }

void WorkspacesFeature::start_folder_picker(std::optional<std::string> request_id) {
  std::thread([sender = picker_sender, request_id = std::move(request_id)]() mutable {
    FolderPickerResult result{std::move(request_id), pick_folders()};
    (void)sender.send(std::move(result));  // the loop gone: dropped
  }).detach();
}

}  // namespace mw::app
