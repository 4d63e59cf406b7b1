#include "mw/protocol/conversation_messages.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::frame_body;

TEST(ConversationMessages, ConversationDecoding) {
  struct Case {
    const char* body;
    ConversationSnapshot expected;
  };
  const Case decoded[] = {
      {"{}", {"", {}}},
      {R"({"threadId":"t","messages":[]})", {"t", {}}},
      {R"({"threadId":"t","messages":[{"role":"user"}]})", {"t", {{"", "user", "", 0.0}}}},
      {R"({"messages":[{"id":"m1","content":"hi","at":1700000000},{"at":1.5},{}]})",
       {"", {{"m1", "", "hi", 1700000000.0}, {"", "", "", 1.5}, {}}}},
      // the array form of a message, fields in order
      {R"({"messages":[["m2","assistant","ok",2]]})", {"", {{"m2", "assistant", "ok", 2.0}}}},
  };
  for (const auto& c : decoded) {
    auto snapshot = decode_text(decode_conversation, c.body);
    ASSERT_TRUE(snapshot.has_value()) << c.body << ": " << snapshot.error().text();
    EXPECT_EQ(*snapshot, c.expected) << c.body;
  }

  // One bad message fails the whole snapshot.
  const char* failing[] = {
      R"({"messages":null})",
      R"({"threadId":null})",
      R"({"messages":[{"role":"user"},{"at":"now"}]})",
      R"({"messages":[null]})",
      R"({"messages":[{"content":null}]})",
      R"({"messages":[{"id":"a","id":"b"}]})",
  };
  for (const char* body : failing) {
    EXPECT_FALSE(decode_text(decode_conversation, body).has_value()) << body;
  }
}

TEST(ConversationMessages, WorkspaceRequestDecoding) {
  struct Case {
    const char* body;
    WorkspaceRequest expected;
  };
  const Case decoded[] = {
      {R"({"requestId":"r1","action":"openPicker"})",
       {"r1", WorkspaceAction::OpenPicker, std::nullopt}},
      {R"({"requestId":"r2","action":"select","workspaceID":null})",
       {"r2", WorkspaceAction::Select, std::nullopt}},
      {R"({"workspaceID":"w","action":"select","requestId":"r3"})",
       {"r3", WorkspaceAction::Select, "w"}},
  };
  for (const auto& c : decoded) {
    auto request = decode_text(decode_workspace_request, c.body);
    ASSERT_TRUE(request.has_value()) << c.body << ": " << request.error().text();
    EXPECT_EQ(*request, c.expected) << c.body;
  }

  const std::pair<const char*, const char*> failing[] = {
      {R"({"requestId":"r1","action":"OpenPicker"})", "unknown variant `OpenPicker`"},
      {R"({"action":"openPicker"})", "missing field `requestId`"},
      {R"({"requestId":"r1"})", "missing field `action`"},
      {R"({"requestId":null,"action":"select"})", ""},
  };
  for (const auto& [body, error] : failing) {
    auto result = decode_text(decode_workspace_request, body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error().text();
  }
}

TEST(ConversationMessages, EncodersWriteExactBodies) {
  EXPECT_EQ(frame_body(encode_conversation_append({"user", "hi"}), FrameKind::ConversationAppend),
            R"({"role":"user","content":"hi"})");
  EXPECT_EQ(frame_body(encode_conversation_append({"user", "a\"b\\c\td"}),
                       FrameKind::ConversationAppend),
            R"({"role":"user","content":"a\"b\\c\td"})");

  struct Case {
    WorkspaceState state;
    const char* body;
  };
  const Case cases[] = {
      {{}, R"({"workspaces":[]})"},
      {{std::nullopt, "w1", {}}, R"({"lastUsedWorkspaceID":"w1","workspaces":[]})"},
      {{"w2", "w1", {{"w1", "Docs", {}, 1700000000.0}, {"w2", "Code", {"/src", "/lib"}, 1.25}}},
       R"({"activeWorkspaceID":"w2","lastUsedWorkspaceID":"w1","workspaces":[)"
       R"({"id":"w1","name":"Docs","folders":[],"updatedAt":1700000000.0},)"
       R"({"id":"w2","name":"Code","folders":["/src","/lib"],"updatedAt":1.25}]})"},
      {{std::nullopt, std::nullopt, {{"w", "N", {}, std::numeric_limits<double>::infinity()}}},
       R"({"workspaces":[{"id":"w","name":"N","folders":[],"updatedAt":null}]})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(frame_body(encode_workspace_state(c.state), FrameKind::WorkspaceState), c.body);
  }
}

}  // namespace
}  // namespace mw::protocol
