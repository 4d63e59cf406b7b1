#include "mw/protocol/handshake_messages.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "decode_failures.hpp"
#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::expect_decode_failures;
using testing::frame_body;

TEST(HandshakeMessages, CapabilitiesFollowTheTwoFlags) {
  const std::vector<std::string> base{"latencyProbe", "commandResult", "peerAuth", "agentTask",
                                      "focusState"};
  auto with = [&](std::vector<std::string> extra) {
    auto all = base;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  EXPECT_EQ(client_hello_capabilities(false, false), base);
  EXPECT_EQ(client_hello_capabilities(true, false),
            with({"nativeOptionSelection", "axPress", "strictRef"}));
  EXPECT_EQ(client_hello_capabilities(false, true), with({"extendedDisplay"}));
  EXPECT_EQ(client_hello_capabilities(true, true),
            with({"nativeOptionSelection", "axPress", "strictRef", "extendedDisplay"}));
}

TEST(HandshakeMessages, ClientHelloLeavesAbsentMembersOut) {
  ClientHello hello{.name = "Desk \"PC\"",
                    .id = "pc-1",
                    .token = std::nullopt,
                    .nonce = "bm9uY2U=",
                    .app_version = "1.2.0",
                    .platform = std::string(kHelloPlatform),
                    .capabilities = std::vector<std::string>{"latencyProbe", "peerAuth"},
                    .transport = std::nullopt};
  EXPECT_EQ(frame_body(encode_client_hello(hello), FrameKind::ClientHello),
            R"({"name":"Desk \"PC\"","id":"pc-1","nonce":"bm9uY2U=","appVersion":"1.2.0",)"
            R"("platform":"windows","capabilities":["latencyProbe","peerAuth"]})");

  hello.token = "tok";
  hello.transport = std::string(kTransportSealed);
  EXPECT_EQ(frame_body(encode_client_hello(hello), FrameKind::ClientHello),
            R"({"name":"Desk \"PC\"","id":"pc-1","token":"tok","nonce":"bm9uY2U=",)"
            R"("appVersion":"1.2.0","platform":"windows",)"
            R"("capabilities":["latencyProbe","peerAuth"],"transport":"aead-v1"})");
}

TEST(HandshakeMessages, ClientProofAndSessionReplyBodies) {
  EXPECT_EQ(frame_body(encode_client_proof("q83vEjRWeJA="), FrameKind::ClientProof),
            R"({"mac":"q83vEjRWeJA="})");

  EXPECT_EQ(frame_body(encode_session_reply({.result = SessionResult::Busy,
                                             .owner_name = "Other PC",
                                             .takeover = false}),
                       FrameKind::SessionReply),
            R"({"result":"busy","ownerName":"Other PC","takeover":false})");
  EXPECT_EQ(frame_body(encode_session_reply({.result = SessionResult::Accepted,
                                             .token = "t",
                                             .nonce = "n",
                                             .mac = "m",
                                             .capabilities = std::vector<std::string>{},
                                             .transport = "aead-v1",
                                             .takeover = true}),
                       FrameKind::SessionReply),
            R"({"result":"accepted","token":"t","nonce":"n","mac":"m","capabilities":[],)"
            R"("transport":"aead-v1","takeover":true})");
}

TEST(HandshakeMessages, SessionReplyDecoding) {
  const std::pair<std::string_view, SessionResult> results[] = {
      {"accepted", SessionResult::Accepted}, {"pending", SessionResult::Pending},
      {"busy", SessionResult::Busy},         {"denied", SessionResult::Denied},
      {"off", SessionResult::Off},
  };
  for (const auto& [text, result] : results) {
    const std::string body = R"({"result":")" + std::string(text) + "\"}";
    auto reply = decode_text(decode_session_reply, body);
    ASSERT_TRUE(reply.has_value()) << body << ": " << reply.error().text();
    EXPECT_EQ(*reply, SessionReply{.result = result});  // every other member absent
  }

  auto full = decode_text(
      decode_session_reply,
      R"({"takeover":true,"result":"accepted","ownerName":null,"token":"t","nonce":"n",)"
      R"("mac":"m","capabilities":["a","b"],"transport":"aead-v1","extra":{"x":[1]}})");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(*full, (SessionReply{.result = SessionResult::Accepted,
                                 .token = "t",
                                 .nonce = "n",
                                 .mac = "m",
                                 .capabilities = std::vector<std::string>{"a", "b"},
                                 .transport = "aead-v1",
                                 .takeover = true}));

  const testing::FailingBody failing[] = {
      {R"({"result":"Accepted"})", "unknown variant `Accepted`"},
      {R"({"result":"maybe"})", "unknown variant `maybe`"},
      {R"({"token":"t"})", "missing field `result`"},
      {R"({"result":"busy","takeover":"yes"})", "invalid type"},
      {R"({"result":"busy","capabilities":"peerAuth"})", "invalid type"},
      {R"({"result":"busy","nonce":"a","nonce":"a"})", "duplicate field `nonce`"},
      {"", ""},
  };
  expect_decode_failures(decode_session_reply, failing);
}

TEST(HandshakeMessages, PhoneHelloDecoding) {
  auto minimal = decode_text(decode_phone_hello,
                             R"({"phoneId":"p1","phoneName":"Pixel","targetPcId":"pc-1",)"
                             R"("appVersion":"3.1"})");
  ASSERT_TRUE(minimal.has_value()) << minimal.error().text();
  EXPECT_EQ(*minimal, (PhoneHello{.phone_id = "p1",
                                  .phone_name = "Pixel",
                                  .target_pc_id = "pc-1",
                                  .app_version = "3.1"}));

  auto full = decode_text(decode_phone_hello,
                          R"(["p1","Pixel","pc-1","3.1","bm9uY2U=",["peerAuth"],true])");
  ASSERT_TRUE(full.has_value()) << full.error().text();
  EXPECT_EQ(full->nonce, "bm9uY2U=");
  EXPECT_EQ(full->capabilities, std::vector<std::string>{"peerAuth"});
  EXPECT_EQ(full->takeover, true);

  const testing::FailingBody failing[] = {
      {R"({"phoneId":"p1","phoneName":"Pixel","targetPcId":"pc-1"})",
       "missing field `appVersion`"},
      {R"({"phoneId":"p1","phoneName":null,"targetPcId":"pc-1","appVersion":"3"})", ""},
      {R"({"phoneId":7,"phoneName":"P","targetPcId":"pc-1","appVersion":"3"})", "invalid type"},
  };
  expect_decode_failures(decode_phone_hello, failing);
}

}  // namespace
}  // namespace mw::protocol
