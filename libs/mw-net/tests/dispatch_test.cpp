#include "mw/net/dispatch.hpp"

#include <gtest/gtest.h>

#include <string>

namespace mw::net {
namespace {

using protocol::FrameKind;

std::optional<NetworkEvent> route(FrameKind kind, std::string_view body) {
  EventSender events = broadcast_channel<NetworkEvent>(8);
  EventReceiver rx = events.subscribe();
  protocol::Frame frame{kind, Bytes(body.begin(), body.end())};
  route_frame(frame, events);
  auto e = rx.try_recv();
  if (!e) return std::nullopt;
  EXPECT_FALSE(rx.try_recv().has_value()) << "at most one event per frame";
  return std::move(*e);
}

struct RouteCase {
  FrameKind kind;
  std::string body;
  std::optional<std::size_t> event_index;  // NetworkEvent alternative, or none
};

TEST(RouteFrame, FollowsTheRoutingTable) {
  const RouteCase cases[] = {
      {FrameKind::WindowListRequest, "ignored body", 11},
      {FrameKind::AppListRequest, "", 10},
      {FrameKind::InstalledAppsRequest, "{}", 12},
      {FrameKind::ClipboardRequest, "x", 27},
      {FrameKind::Video, "", 3},
      {FrameKind::FileChunk, "abc", 14},
      {FrameKind::Touch, R"({"phase":"down","x":0.5,"y":0.5})", 5},
      {FrameKind::Touch, R"({"phase":"sideways"})", std::nullopt},  // unknown phase: dropped
      {FrameKind::Touch, "not json", std::nullopt},
      {FrameKind::TextCommand, R"({"command":"uppercase"})", 17},
      {FrameKind::ScreenInfo, "{}", std::nullopt},  // travels only to the phone
      {FrameKind::Ping, "12345678", std::nullopt},
      {FrameKind::SessionReply, R"({"result":"accepted"})", std::nullopt},
      {FrameKind::Unknown, "", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(protocol::frame_kind_name(c.kind)) + " " + c.body);
    auto e = route(c.kind, c.body);
    ASSERT_EQ(e.has_value(), c.event_index.has_value());
    if (e) {
      EXPECT_EQ(e->index(), *c.event_index);
    }
  }
}

TEST(RouteFrame, MediaKeepsKindAndBytesAndTextCommandOnlyTheCommand) {
  auto empty = route(FrameKind::Video, "");
  ASSERT_TRUE(empty);
  EXPECT_EQ(std::get<event::Media>(*empty).kind, FrameKind::Video);
  EXPECT_TRUE(std::get<event::Media>(*empty).data.empty());

  auto pps = route(FrameKind::Pps, "\x01\x02");
  ASSERT_TRUE(pps);
  EXPECT_EQ(std::get<event::Media>(*pps).kind, FrameKind::Pps);
  EXPECT_EQ(std::get<event::Media>(*pps).data, (Bytes{1, 2}));

  auto text = route(FrameKind::TextCommand, R"({"command":"lowercase"})");
  ASSERT_TRUE(text);
  EXPECT_EQ(std::get<event::TextCommand>(*text).command, protocol::TextCommandKind::Lowercase);
}

}  // namespace
}  // namespace mw::net
