// The workspaces store on disk, and the phone's and the tray's workspace requests through the
// main loop: what is stored, what becomes active, and what the phone hears, in order.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include <stdlib.h>

#include "loop_fixture.hpp"
#include "mw/agent_tools/workspace.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/agent_messages.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "workspaces.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
using protocol::FrameKind;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
void spill(const fs::path& p, std::string_view text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

class Workspaces : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    // Beside the stand-in's root, never inside it: that folder is protected from the tools.
    std::string templ = (fs::temp_directory_path() / "mw-workspaces-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    top_ = templ;
    fs::create_directories(top_ / "Docs");
    fs::create_directories(top_ / "Other");
    spill(top_ / "Docs" / "d.txt", "in docs");
    spill(top_ / "Other" / "o.txt", "in other");
    win::testing::set_environment_override("APPDATA", (top_ / "appdata").string());
    win::testing::set_environment_override("MYRTLEWAVE_SHARED_ROOTS", std::nullopt);
    win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", std::nullopt);
    win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", std::nullopt);
    file_ = top_ / "appdata" / "Myrtlewave" / "workspaces.json";
  }
  void TearDown() override {
    loop.workspaces.shut_down();
    agent_tools::set_active_workspace(std::nullopt);
    fs::remove_all(top_);
    LoopTest::TearDown();
  }
  WorkspaceStore load() { return load_workspaces(file_, loop.app.output); }
  std::string folder(std::string_view name) const { return (top_ / name).string(); }

  using Frame = testing::SentFrame;
  // The frames sent so far, running the tick (which takes the pickers' answers) until at least
  // `wanted` arrived or two seconds passed.
  std::vector<Frame> frames(std::size_t wanted) {
    std::vector<Frame> out;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    for (;;) {
      loop.workspaces.tick(loop.app, true);
      for (auto& f : testing::take_sent_frames(phone)) out.push_back(std::move(f));
      if (out.size() >= wanted || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  static std::vector<FrameKind> kinds(const std::vector<Frame>& f) {
    std::vector<FrameKind> out;
    for (const auto& x : f) out.push_back(x.kind);
    return out;
  }
  void request(protocol::WorkspaceAction action, std::string id, std::optional<std::string> workspace = std::nullopt) {
    protocol::WorkspaceRequest r;
    r.action = action;
    r.request_id = std::move(id);
    r.workspace_id = std::move(workspace);
    dispatch_network_event(loop, net::event::WorkspaceRequest{r});
  }

  fs::path top_, file_;
};

TEST_F(Workspaces, AMissingFileIsWrittenAtLoadAndTimesReadBackExactly) {
  auto store = load();
  EXPECT_FALSE(store.read_only);
  EXPECT_EQ(slurp(file_), "{\n  \"schemaVersion\": 1,\n  \"workspaces\": []\n}");
  auto created = create_workspace(store, {folder("Docs"), folder("Docs"), folder("Other")}, loop.app.output);
  ASSERT_TRUE(created);
  EXPECT_EQ(created->name, "Docs");
  EXPECT_EQ(created->folders, (std::vector<std::string>{folder("Docs"), folder("Other")}));
  EXPECT_EQ(created->created_at, created->updated_at);
  const auto again = load();
  ASSERT_EQ(again.workspaces.size(), 1u);
  EXPECT_EQ(again.workspaces[0], *created);
  EXPECT_EQ(create_workspace(store, {folder("Docs")}, loop.app.output)->name, "Docs 2");
}

TEST_F(Workspaces, UnusableFilesOpenReadOnlyAndStayUntouched) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"newer schema", R"({"schemaVersion":2,"workspaces":[{"id":"a"},{"id":"b"},{"id":"c"}]})"},
      {"no id", R"({"workspaces":[{"name":"x"}]})"},
      {"duplicate key", R"({"workspaces":[],"workspaces":[]})"},
      {"invalid UTF-8", "{\"workspaces\":[{\"id\":\"\xff\"}]}"},
      {"wrong type", R"({"workspaces":[{"id":"a","folders":"x"}]})"},
      {"trailing characters", R"({"workspaces":[]} x)"},
  };
  for (const auto& [name, text] : cases) {
    spill(file_, text);
    err.clear();
    auto store = load();
    EXPECT_TRUE(store.read_only) << name;
    EXPECT_TRUE(store.workspaces.empty()) << name;
    ASSERT_EQ(err.size(), 1u) << name;
    EXPECT_TRUE(err[0].starts_with("[workspace] " + file_.string())) << err[0];
    EXPECT_EQ(create_workspace(store, {folder("Docs")}, loop.app.output).error(),
              "this computer's workspace list was written by a newer version");
    select_workspace(store, "a", loop.app.output);
    EXPECT_EQ(slurp(file_), text) << name;
  }
}

TEST_F(Workspaces, OlderAndPartialFilesLoad) {
  spill(file_, R"({"schemaVersion":0,"workspaces":[{"id":"a","createdAt":-1,"updatedAt":2}],"lastUsedID":"gone","x":1})");
  auto store = load();
  EXPECT_FALSE(store.read_only);
  ASSERT_EQ(store.workspaces.size(), 1u);
  EXPECT_EQ(store.workspaces[0], (Workspace{"a", "", {}, -1.0, 2.0}));
  EXPECT_FALSE(store.last_used_id);
  EXPECT_NE(slurp(file_).find("gone"), std::string::npos);  // not rewritten for that
  select_workspace(store, "a", loop.app.output);
  EXPECT_EQ(slurp(file_),
            "{\n  \"schemaVersion\": 1,\n  \"workspaces\": [\n    {\n      \"id\": \"a\",\n      \"name\": \"\",\n"
            "      \"folders\": [],\n      \"createdAt\": -1.0,\n      \"updatedAt\": 2.0\n    }\n  ],\n"
            "  \"lastUsedID\": \"a\"\n}");
  spill(file_, "changed by hand");
  select_workspace(store, "a", loop.app.output);      // already last used
  select_workspace(store, "nope", loop.app.output);   // unknown
  EXPECT_EQ(slurp(file_), "changed by hand");
}

TEST_F(Workspaces, CreatingChecksLimitsAndFolders) {
  auto store = load();
  std::vector<std::string> eleven;
  for (int i = 0; i < 11; ++i) {
    fs::create_directories(top_ / "many" / std::to_string(i));
    eleven.push_back(folder("many/" + std::to_string(i)));
  }
  EXPECT_EQ(create_workspace(store, eleven, loop.app.output).error(), "a workspace holds at most 10 folders");
  eleven.back() = eleven.front();
  EXPECT_EQ(create_workspace(store, eleven, loop.app.output)->folders.size(), 10u);
  EXPECT_EQ(create_workspace(store, {folder("gone")}, loop.app.output).error(),
            "the folder " + folder("gone") + " does not exist");
  EXPECT_EQ(create_workspace(store, {folder("Docs/d.txt")}, loop.app.output).error(),
            folder("Docs/d.txt") + " is not a folder");
  EXPECT_EQ(create_workspace(store, {"/"}, loop.app.output)->name, "Workspace");
  while (store.workspaces.size() < 20) store.workspaces.push_back({"x", "x", {}, 0, 0});
  EXPECT_EQ(create_workspace(store, {folder("gone")}, loop.app.output).error(),
            "this computer already holds 20 workspaces");
}

TEST_F(Workspaces, SelectingFromThePhoneConfinesTheToolsAndAnswersInOrder) {
  spill(file_, R"({"workspaces":[{"id":"w1","name":"Docs","folders":[")" + folder("Docs") + R"("],"updatedAt":5}]})");
  loop.workspaces.start(loop.app, "pc-1");
  request(protocol::WorkspaceAction::Select, "r1", "w1");
  auto f = frames(3);
  ASSERT_EQ(kinds(f), (std::vector{FrameKind::AgentToolAdvertise, FrameKind::CommandResult, FrameKind::WorkspaceState}));
  EXPECT_NE(f[0].json.find(R"("workspaceID":"w1","scope":"workspace")"), std::string::npos);
  EXPECT_EQ(f[1].json, R"({"requestId":"r1","status":"ok"})");
  EXPECT_EQ(f[2].json, R"({"activeWorkspaceID":"w1","lastUsedWorkspaceID":"w1","workspaces":[{"id":"w1","name":"Docs","folders":[")" +
                           folder("Docs") + R"("],"updatedAt":5.0}]})");
  EXPECT_EQ(clone_picker_entries(), (std::vector<WorkspaceMenuEntry>{{"w1", "Docs", true}}));
  // The calls now reach the workspace's folder and nothing else.
  for (auto [call, path] : {std::pair{"in", "Docs/d.txt"}, std::pair{"out", "Other/o.txt"}}) {
    protocol::AgentToolInvoke invoke{call, "readFile", R"({"path":")" + folder(path) + R"("})",
                                     std::vector<std::string>{"readFile"}, std::nullopt};
    dispatch_network_event(loop, net::event::AgentToolInvoke{invoke});
  }
  f = frames(2);
  ASSERT_EQ(f.size(), 2u);
  EXPECT_EQ(f[0].json, R"({"callID":"in","ok":true,"output":"in docs"})");
  EXPECT_EQ(f[1].json, R"({"callID":"out","ok":false,"error":"outside the folders available on this computer","code":"outOfScope"})");

  request(protocol::WorkspaceAction::Select, "r2", "nope");
  f = frames(2);
  ASSERT_EQ(kinds(f), (std::vector{FrameKind::CommandResult, FrameKind::WorkspaceState}));
  EXPECT_EQ(f[0].json, R"({"requestId":"r2","status":"failed","detail":"that workspace is no longer on this computer"})");
  EXPECT_NE(f[1].json.find(R"("activeWorkspaceID":"w1")"), std::string::npos);

  request(protocol::WorkspaceAction::Select, "r3");
  f = frames(3);
  ASSERT_EQ(kinds(f), (std::vector{FrameKind::AgentToolAdvertise, FrameKind::CommandResult, FrameKind::WorkspaceState}));
  EXPECT_EQ(f[0].json.find("workspaceID"), std::string::npos);
  EXPECT_TRUE(f[2].json.starts_with(R"({"lastUsedWorkspaceID":"w1",)"));
}

TEST_F(Workspaces, PickerAnswersFromThePhoneAndTheTray) {
  loop.workspaces.start(loop.app, "pc-1");
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", "1");
  request(protocol::WorkspaceAction::OpenPicker, "p1");
  auto f = frames(1);
  ASSERT_EQ(kinds(f), std::vector{FrameKind::CommandResult});
  EXPECT_EQ(f[0].json, R"({"requestId":"p1","status":"cancelled"})");

  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", std::nullopt);
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", folder("Other"));
  request(protocol::WorkspaceAction::OpenPicker, "p2");
  f = frames(3);
  ASSERT_EQ(kinds(f), (std::vector{FrameKind::AgentToolAdvertise, FrameKind::CommandResult, FrameKind::WorkspaceState}));
  const std::string id = loop.workspaces.store.workspaces.at(0).id;
  EXPECT_NE(f[0].json.find(R"("workspaceID":")" + id), std::string::npos);
  EXPECT_EQ(f[1].json, R"({"requestId":"p2","status":"ok"})");
  EXPECT_TRUE(f[2].json.starts_with(R"({"activeWorkspaceID":")" + id + R"(","lastUsedWorkspaceID":")" + id));
  EXPECT_EQ(agent_tools::active_workspace()->folders, std::vector<std::string>{folder("Other")});

  // From the tray, a failure is a balloon and a diagnostic line, and nothing reaches the phone.
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", std::nullopt);
  win::testing::fail_call("file_open_dialog_show", 0x80004005, 1);
  queue_workspace_choice(OpenPicker{});
  EXPECT_TRUE(frames(1).empty());
  ASSERT_FALSE(err.empty());
  EXPECT_TRUE(err.back().starts_with("[workspace] choose folders failed: could not show the folder picker: ")) << err.back();
  const auto balloon = loop.app.ui.copy().pending_balloon;
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->first, "Myrtlewave workspace");
  EXPECT_TRUE(balloon->second.starts_with("Choose folders failed: could not show the folder picker: ")) << balloon->second;

  // A tray choice while no phone is live changes the store and sends nothing.
  queue_workspace_choice(UsePersonalFolder{});
  for (const auto& c : take_workspace_choices()) loop.workspaces.apply_choice(loop.app, c, false);
  EXPECT_FALSE(agent_tools::active_workspace());
  queue_workspace_choice(SelectWorkspace{id});
  for (const auto& c : take_workspace_choices()) loop.workspaces.apply_choice(loop.app, c, false);
  EXPECT_EQ(loop.workspaces.active_id, id);
  EXPECT_TRUE(phone.drain().empty());
}

}  // namespace
}  // namespace mw::app
