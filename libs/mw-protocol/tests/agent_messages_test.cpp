#include "mw/protocol/agent_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::frame_body;

TEST(AgentMessages, ToolResultLeavesOutAbsentMembersAndFalseTruncated) {
  struct Case {
    AgentToolResult result;
    const char* body;
  };
  const Case cases[] = {
      {{"c1", true, "done", std::nullopt, false, std::nullopt},
       R"({"callID":"c1","ok":true,"output":"done"})"},
      {{"c2", false, std::nullopt, "no such file", false, "notFound"},
       R"({"callID":"c2","ok":false,"error":"no such file","code":"notFound"})"},
      {{"c3", true, "abc", std::nullopt, true, "ok"},
       R"({"callID":"c3","ok":true,"output":"abc","truncated":true,"code":"ok"})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_body(encode_agent_tool_result(c.result), FrameKind::AgentToolResult), c.body);
  }
}

TEST(AgentMessages, ToolAdvertiseBodies) {
  EXPECT_EQ(frame_body(encode_agent_tool_advertise({"pc-1", {}, std::nullopt, std::nullopt,
                                                    std::nullopt}),
                       FrameKind::AgentToolAdvertise),
            R"({"computerID":"pc-1","tools":[]})");

  AgentToolAdvertise full{
      "pc-1",
      {{"readFile", "Read file", "Reads a file", R"({"type":"object"})", ToolTier::Read},
       {"runCommand", "Run", "Runs", "{}", ToolTier::Execute}},
      std::vector<std::string>{},
      "ws-9",
      ToolScope::Workspace};
  EXPECT_EQ(frame_body(encode_agent_tool_advertise(full), FrameKind::AgentToolAdvertise),
            R"({"computerID":"pc-1","tools":[)"
            R"({"id":"readFile","title":"Read file","summary":"Reads a file",)"
            R"("schemaJSON":"{\"type\":\"object\"}","tier":"read"},)"
            R"({"id":"runCommand","title":"Run","summary":"Runs","schemaJSON":"{}",)"
            R"("tier":"execute"}],"roots":[],"workspaceID":"ws-9","scope":"workspace"})");

  AgentToolAdvertise personal{"pc-2", {}, std::vector<std::string>{"/home/u"}, std::nullopt,
                              ToolScope::Personal};
  EXPECT_EQ(frame_body(encode_agent_tool_advertise(personal), FrameKind::AgentToolAdvertise),
            R"({"computerID":"pc-2","tools":[],"roots":["/home/u"],"scope":"personal"})");
}

TEST(AgentMessages, AgentTaskDecoding) {
  struct Case {
    const char* body;
    AgentTask expected;
  };
  const Case decoded[] = {
      {R"({"title":"Plan","items":[]})", {"Plan", {}, std::nullopt}},
      {R"({"title":"Plan","items":["a","b"],"transcript":null})", {"Plan", {"a", "b"}, std::nullopt}},
      {R"({"transcript":"said","items":["x"],"title":"T"})", {"T", {"x"}, "said"}},
  };
  for (const auto& c : decoded) {
    auto task = decode_text(decode_agent_task, c.body);
    ASSERT_TRUE(task.has_value()) << c.body << ": " << task.error().text();
    EXPECT_EQ(*task, c.expected) << c.body;
  }
  const char* failing[] = {
      R"({"title":"Plan"})",
      R"({"title":"Plan","items":null})",
      R"({"title":"Plan","items":["a",null]})",
      R"({"title":null,"items":[]})",
      R"({"title":"Plan","items":"a"})",
  };
  for (const char* body : failing) {
    EXPECT_FALSE(decode_text(decode_agent_task, body).has_value()) << body;
  }
}

TEST(AgentMessages, ToolInvokeDecoding) {
  using List = std::vector<std::string>;
  struct Case {
    const char* body;
    AgentToolInvoke expected;
  };
  const Case decoded[] = {
      {R"({"callID":"c","id":"readFile","args":"{}"})",
       {"c", "readFile", "{}", std::nullopt, std::nullopt}},
      {R"({"callID":"c","id":"t","args":"{\"path\":\"a\"}","granted":[],"extraRoots":null})",
       {"c", "t", R"({"path":"a"})", List{}, std::nullopt}},
      {R"({"callID":"c","id":"t","args":"","granted":null,"extraRoots":["/a","/b"]})",
       {"c", "t", "", std::nullopt, List{"/a", "/b"}}},
  };
  for (const auto& c : decoded) {
    auto invoke = decode_text(decode_agent_tool_invoke, c.body);
    ASSERT_TRUE(invoke.has_value()) << c.body << ": " << invoke.error().text();
    EXPECT_EQ(*invoke, c.expected) << c.body;
  }

  const char* failing[] = {
      R"({"callID":"c","id":"t","args":{}})",  // arguments travel as text, never as an object
      R"({"callID":"c","id":"t","args":["x"]})",
      R"({"id":"t","args":"{}"})",
      R"({"callID":"c","args":"{}"})",
      R"({"callID":"c","id":"t"})",
      R"({"callID":"c","id":"t","args":null})",
      R"({"callID":"c","id":"t","args":"{}","extraRoots":[1]})",
      R"({"callID":"c","id":"t","args":"{}","granted":"t"})",
  };
  for (const char* body : failing) {
    EXPECT_FALSE(decode_text(decode_agent_tool_invoke, body).has_value()) << body;
  }
}

}  // namespace
}  // namespace mw::protocol
