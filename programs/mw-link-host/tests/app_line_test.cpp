#include "mw/link/app_line.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

// A P picture of two bytes (41 9a) with SPS 67 42 e0 1f and PPS 68 ce.
constexpr std::string_view kFrameFields =
    R"("avcc":"AAAAAkGa","sps":"Z0LgHw==","pps":"aM4=","timestampMicros":77)";

TEST(AppLine, FrameLine) {
  auto line = parse_app_line("{" + std::string(kFrameFields) + R"(,"role":{"canControl":true}})");
  ASSERT_TRUE(line.has_value());
  auto* frame = std::get_if<AppLine::Frame>(&line->value);
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->unit.data, (Bytes{0, 0, 0, 1, 0x41, 0x9a}));
  EXPECT_EQ(frame->unit.timestamp_micros, 77u);
  EXPECT_EQ(frame->unit.profile_level_id, "42e01f");
  EXPECT_FALSE(frame->unit.key);
}

TEST(AppLine, BadFramesAndOtherMessages) {
  // A record that reads but does not assemble is no line at all; other messages pass through.
  EXPECT_FALSE(parse_app_line(R"({"avcc":"AAAAAA==","sps":"Z0LgHw==","pps":"aM4=","timestampMicros":1})"));
  EXPECT_FALSE(parse_app_line(R"({"avcc":5,"audio":"AQ=="})"));
  auto role = parse_app_line(R"({"role":{"canControl":true},"viewer":3})");
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(std::get<AppLine::Role>(role->value), (AppLine::Role{3, true}));
}

}  // namespace
}  // namespace mw::link
