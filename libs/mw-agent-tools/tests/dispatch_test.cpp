// Approval, argument parsing, routing, the text cutter and the advertisement.
#include <gtest/gtest.h>

#include "mw/agent_tools/tools_fixture.hpp"
#include "mw/agent_tools/workspace.hpp"
#include "mw/base/bytes.hpp"

namespace mw::agent_tools::test {
namespace {

using protocol::AgentToolInvoke;

TEST(TruncateUtf8, CutsOnACharacterBoundary) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string want;
    bool cut;
  };
  const std::vector<Case> cases = {
      {"abc", 3, "abc", false},        {"abcd", 3, "abc", true},     {"a\u00e9", 2, "a", true},
      {"\U0001F600x", 3, "", true},    {"", 0, "", false},            {"a\u00e9", 3, "a\u00e9", false},
  };
  for (const auto& c : cases) EXPECT_EQ(truncate_utf8(c.text, c.limit), std::pair(c.want, c.cut)) << c.text;
}

class Dispatch : public ToolsTest {
 protected:
  ToolResult invoke(std::string id, std::string args, std::optional<std::vector<std::string>> granted) {
    AgentToolInvoke i;
    i.call_id = "k";
    i.id = std::move(id);
    i.args = std::move(args);
    i.granted = std::move(granted);
    return run_tool_call(i, {shared_.string()});
  }
};

TEST_F(Dispatch, ApprovalComesFirstThenArgumentsThenTheTool) {
  using V = std::vector<std::string>;
  struct Case {
    std::string id, args;
    std::optional<V> granted;
    std::optional<std::string> error, code;
  };
  const std::string not_approved = "this tool was not approved for this run on the phone";
  win::testing::put_clipboard_text(u"clip");
  const std::vector<Case> cases = {
      {"listDir", "{}", V{}, not_approved, "notGranted"},
      {"nosuch", "{}", V{}, not_approved, "notGranted"},
      {"listDir", "{}", std::nullopt, not_approved, "notGranted"},
      {"listDir", "{}", V{"listdir"}, not_approved, "notGranted"},
      {"listDir", "{nope", V{"readFile"}, not_approved, "notGranted"},
      {"nosuch", "{}", V{"nosuch"}, "unknown tool: nosuch", std::nullopt},
      {"listDir", "", V{"listDir"}, "invalid args", std::nullopt},
      {"listDir", "{}x", V{"listDir"}, "invalid args", std::nullopt},
      {"listDir", "[1]", V{"listDir"}, "listDir: invalid args", std::nullopt},
      {"readFile", "7", V{"readFile"}, "invalid args (path)", std::nullopt},
      {"readFile", R"({"path":3})", V{"readFile"}, "invalid args (path)", std::nullopt},
      {"readClipboard", "[]", V{"readClipboard"}, std::nullopt, std::nullopt},
      {"listDir", " {\"path\":\"" + shared_.string() + "\"}\r\n\t", V{"x", "listDir"}, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto r = invoke(c.id, c.args, c.granted);
    EXPECT_EQ(r.call_id, "k");
    EXPECT_EQ(r.ok, !c.error) << c.id << " " << c.args;
    EXPECT_EQ(r.error, c.error) << c.id << " " << c.args;
    EXPECT_EQ(r.code, c.code) << c.id << " " << c.args;
    if (!r.ok) {
      EXPECT_FALSE(r.output);
    }
  }
  // A failure's frame has no output and no truncated member.
  const auto frame = protocol::encode_agent_tool_result(invoke("listDir", "{}", V{}));
  const std::string body(frame.begin(), frame.end());
  EXPECT_NE(body.find(R"({"callID":"k","ok":false,"error":"this tool was not approved for this run on the phone","code":"notGranted"})"),
            std::string::npos);
}

TEST_F(Dispatch, TheHostAnswersEveryCallInOrderAndEndsWithTheChannel) {
  auto [tx, rx] = unbounded_channel<AgentToolInvoke>();
  std::vector<Bytes> sent;
  for (std::string id : {"one", "two"}) {
    AgentToolInvoke i;
    i.call_id = id;
    i.id = "readClipboard";
    i.args = "{}";
    i.granted = std::vector<std::string>{"readClipboard"};
    ASSERT_TRUE(tx.send(std::move(i)));
  }
  tx.close();
  ::testing::internal::CaptureStdout();
  run_tool_host(std::move(rx), [&](Bytes b) { sent.push_back(std::move(b)); }, {});
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(std::string(sent[0].begin(), sent[0].end()).find(R"("callID":"one")"), std::string::npos);
  EXPECT_NE(std::string(sent[1].begin(), sent[1].end()).find(R"("callID":"two")"), std::string::npos);
  EXPECT_EQ(out, "  [tools] invoke readClipboard ok=false\n  [tools] invoke readClipboard ok=false\n");
  EXPECT_EQ(invoke_line("a\nb", true), "  [tools] invoke a\\x0Ab ok=true");
}

TEST_F(Dispatch, AnythingThrownInsideACallIsAnsweredAsACrashAndTheHostGoesOn) {
  struct NotAStdException {};
  auto [tx, rx] = unbounded_channel<AgentToolInvoke>();
  for (std::string id : {"thrown", "next"}) {
    AgentToolInvoke i;
    i.call_id = id;
    i.id = "listDir";
    i.args = R"({"path":")" + shared_.string() + R"("})";
    i.granted = std::vector<std::string>{"listDir"};
    ASSERT_TRUE(tx.send(std::move(i)));
  }
  tx.close();
  int reads = 0;
  const SharedRootsReader throws_once = [&]() -> std::vector<std::string> {
    if (++reads == 1) throw NotAStdException{};
    return {shared_.string()};
  };
  std::vector<Bytes> sent;
  ::testing::internal::CaptureStdout();
  run_tool_host(std::move(rx), [&](Bytes b) { sent.push_back(std::move(b)); }, throws_once);
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_NE(std::string(sent[0].begin(), sent[0].end())
                .find(R"({"callID":"thrown","ok":false,"error":"the tool host crashed"})"),
            std::string::npos);
  EXPECT_NE(std::string(sent[1].begin(), sent[1].end()).find(R"("callID":"next","ok":true)"), std::string::npos);
  EXPECT_EQ(out, "  [tools] invoke listDir ok=false\n  [tools] invoke listDir ok=true\n");
}

class Advertisement : public ToolsTest {
 protected:
  void TearDown() override {
    set_active_workspace(std::nullopt);
    ToolsTest::TearDown();
  }
  static std::vector<std::string> ids(const protocol::AgentToolAdvertise& a) {
    std::vector<std::string> out;
    for (const auto& t : a.tools) out.push_back(t.id);
    return out;
  }
};

TEST_F(Advertisement, RootsComeFromTheFirstSourceThatApplies) {
  const std::vector<std::string> devices = {(top_ / "dev").string()};
  const Workspace work{"w-1", "Work", {(top_ / "w").string()}, 1, 1};
  const Workspace empty{"w-2", "Empty", {}, 1, 1};
  struct Case {
    std::string name;
    std::optional<std::string> env;
    std::optional<Workspace> active;
    std::vector<std::string> devices;
    bool have_home;
    std::optional<std::vector<std::string>> roots;
    std::optional<std::string> workspace_id;
    ToolScope scope;
  };
  const std::vector<Case> cases = {
      {"nothing", std::nullopt, std::nullopt, {}, false, std::nullopt, std::nullopt, ToolScope::Personal},
      {"personal folder", std::nullopt, std::nullopt, {}, true, std::vector{home_.string()}, std::nullopt,
       ToolScope::Personal},
      {"workspace", std::nullopt, work, devices, true, work.folders, "w-1", ToolScope::Workspace},
      {"empty workspace", std::nullopt, empty, devices, true, devices, std::nullopt, ToolScope::Workspace},
      {"override", " /a ;;\t/b\n", work, devices, true, std::vector<std::string>{"/a", "/b"}, "w-1",
       ToolScope::Workspace},
      {"override of blanks", " ; \n ", std::nullopt, devices, true, std::nullopt, std::nullopt, ToolScope::Workspace},
      {"empty override", "", std::nullopt, devices, true, std::nullopt, std::nullopt, ToolScope::Workspace},
  };
  for (const auto& c : cases) {
    win::testing::set_environment_override("MYRTLEWAVE_SHARED_ROOTS", c.env);
    win::testing::set_environment_override("USERPROFILE", c.have_home ? std::optional(home_.string()) : std::nullopt);
    win::testing::set_environment_override("HOME", c.have_home ? std::optional(home_.string()) : std::nullopt);
    set_active_workspace(c.active);
    const auto ad = current_advertisement("pc-1", [&] { return c.devices; });
    EXPECT_EQ(ad.roots, c.roots) << c.name;
    EXPECT_EQ(ad.workspace_id, c.workspace_id) << c.name;
    EXPECT_EQ(ad.scope, c.scope) << c.name;
    EXPECT_EQ(ad.tools.size(), c.roots ? 11u : 2u) << c.name;
  }
}

TEST_F(Advertisement, BodiesAreExact) {
  const auto two = protocol::encode_agent_tool_advertise(tool_catalogue("pc", {}, ToolScope::Personal, std::nullopt));
  const std::string two_body(two.begin() + 4, two.end());
  EXPECT_NE(std::string(two.begin(), two.end()).find(
                R"({"computerID":"pc","tools":[{"id":"openURL","title":"Open URL","summary":"Open an http(s) link in this computer's browser.","schemaJSON":"{\"type\":\"object\",\"properties\":{\"url\":{\"type\":\"string\"}},\"required\":[\"url\"]}","tier":"execute"},{"id":"readClipboard","title":"Read Clipboard","summary":"Read the text currently on this computer's clipboard.","schemaJSON":"{\"type\":\"object\",\"properties\":{}}","tier":"read"}],"scope":"personal"})"),
            std::string::npos);
  const auto all = tool_catalogue("pc", {"/r\xff"}, ToolScope::Workspace, "w");
  EXPECT_EQ(ids(all), (std::vector<std::string>{"openURL", "readClipboard", "searchFiles", "listDir", "readFile",
                                                "readDocument", "writeFile", "appendFile", "deleteFile", "makeDir",
                                                "moveFile"}));
  EXPECT_EQ(all.roots, std::vector<std::string>{"/r\uFFFD"});
  for (const auto& t : all.tools) EXPECT_TRUE(json::parse(t.schema_json)) << t.id;
  EXPECT_EQ(advertisement_line(all), "  [tools] advertised 11 tools workspace=w");
}

}  // namespace
}  // namespace mw::agent_tools::test
