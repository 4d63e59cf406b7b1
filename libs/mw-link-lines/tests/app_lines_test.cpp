#include "mw/link_lines/app_lines.hpp"

#include <gtest/gtest.h>

#include <type_traits>
#include <utility>
#include <vector>

namespace mw::link_lines {
namespace {

template <class T>
std::optional<T> as(std::optional<AppMessage> line) {
  if (!line) return std::nullopt;
  if (auto* v = std::get_if<T>(&*line)) return std::move(*v);
  return std::nullopt;
}

TEST(AppLines, AudioDurationDefaults) {
  for (auto [text, duration] : std::vector<std::pair<std::string, std::uint64_t>>{
           {R"({"audio":"AQ=="})", 20000},
           {R"({"audio":"AQ==","durationMicros":-5})", 20000},
           {R"({"audio":"AQ==","durationMicros":40000.0})", 20000},
           {R"({"audio":"AQ==","durationMicros":10000})", 10000}}) {
    auto audio = as<AudioLine>(read_app_line(text));
    ASSERT_TRUE(audio.has_value()) << text;
    EXPECT_EQ(audio->packet, Bytes{1});
    EXPECT_EQ(audio->duration_micros, duration) << text;
  }
}

TEST(AppLines, RoleReading) {
  auto role = as<RoleLine>(
      read_app_line(R"({"audio":5,"role":{"canControl":true},"viewer":3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->viewer, 3u);
  EXPECT_TRUE(role->can_control);

  role = as<RoleLine>(read_app_line(R"({"role":true,"viewer":3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_FALSE(role->can_control);

  role = as<RoleLine>(read_app_line(R"({"role":{"canControl":true},"viewer":-3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->viewer, std::nullopt);
}

TEST(AppLines, AppsElementsAreReadLeniently) {
  auto apps = as<AppsLine>(read_app_line(
      R"({"apps":[{"id":"a"},{"name":"no id"},{"id":"","active":true},{"id":7}]})"));
  ASSERT_TRUE(apps.has_value());
  EXPECT_EQ(apps->list, (std::vector<AppEntry>{{"a", "", false}, {"", "", true}}));
}

TEST(AppLines, ForegroundFocusTargetAck) {
  auto fg = as<ForegroundLine>(read_app_line(R"({"foreground":{"id":"x"}})"));
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(fg->id, "x");
  EXPECT_EQ(fg->name, "");

  for (auto [word, text, known] : std::vector<std::tuple<std::string, bool, bool>>{
           {"text", true, true}, {"unknown", false, false}, {"TEXT", false, true}}) {
    auto focus = as<FocusLine>(read_app_line(R"({"focus":")" + word + "\"}"));
    ASSERT_TRUE(focus.has_value()) << word;
    EXPECT_EQ(focus->text, text) << word;
    EXPECT_EQ(focus->known, known) << word;
  }

  auto target = as<TargetLine>(
      read_app_line(R"({"target":{"kind":"app","id":"com.x","name":"X"}})"));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->target, CaptureTarget::app("com.x", "X"));

  auto ack = as<AckLine>(read_app_line(R"({"ack":{}})"));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->request_id, "");
  EXPECT_EQ(ack->outcome, "");
  EXPECT_EQ(ack->delivered_micros, -1);
  EXPECT_EQ(ack->injected_micros, -1);
  EXPECT_EQ(ack->cursor, std::nullopt);
  EXPECT_EQ(ack->viewer, std::nullopt);

  ack = as<AckLine>(read_app_line(
      R"({"ack":{"requestId":"c4","outcome":"ok","deliveredMicros":-20,"injectedMicros":18446744073709551615,"cursor":[1,2.5,3]},"viewer":9})"));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->request_id, "c4");
  EXPECT_EQ(ack->delivered_micros, -20);
  EXPECT_EQ(ack->injected_micros, -1);
  EXPECT_EQ(ack->cursor, (Cursor{1.0, 2.5}));
  EXPECT_EQ(ack->viewer, 9u);

  for (const char* cursor : {"[1]", R"([1,"2"])", "{}"}) {
    ack = as<AckLine>(read_app_line(std::string(R"({"ack":{"cursor":)") + cursor + "}}"));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->cursor, std::nullopt) << cursor;
  }
}

TEST(AppLines, PrecedenceBetweenKeys) {
  // "focus" that is not a string lets the line fall through to the target.
  EXPECT_TRUE(as<TargetLine>(read_app_line(R"({"focus":1,"target":{"kind":"desktop"}})")).has_value());
  // "audio" that is not a string falls through to the role.
  EXPECT_TRUE(as<RoleLine>(read_app_line(R"({"audio":1,"role":{}})")).has_value());
  // Audio wins over a role; a role over apps; apps over foreground.
  EXPECT_TRUE(as<AudioLine>(read_app_line(R"({"role":{},"audio":"AQ=="})")).has_value());
  EXPECT_TRUE(as<RoleLine>(read_app_line(R"({"apps":[],"role":{}})")).has_value());
  EXPECT_TRUE(as<AppsLine>(read_app_line(R"({"foreground":{"id":"x"},"apps":[]})")).has_value());
  EXPECT_TRUE(as<FocusLine>(read_app_line(R"({"ack":{},"focus":"text"})")).has_value());
}

TEST(AppLines, RejectedLines) {
  for (const char* text : {
           R"({"avcc":5,"audio":"AQ=="})",          // avcc makes it a frame, which fails
           R"({"audio":""})",                       // no bytes
           R"({"audio":"AQ="})",                    // bad padding
           R"({"apps":{},"foreground":{"id":"x"}})",  // apps must be an array
           R"({"foreground":{"id":""}})",
           R"({"foreground":{"name":"n"}})",
           R"({"target":{"kind":"app"}})",
           R"({"target":{"kind":"window"}})",
           R"({"viewer":3})",
           R"({"ack":{}} x)",                       // trailing text
           "idr",
           "[1]",
       }) {
    EXPECT_FALSE(read_app_line(text).has_value()) << text;
  }
}

// Every line the main program writes, the host reads back as the record it was written from,
// keys in ascending order as the host's own lines.
TEST(AppLines, WhatTheMainProgramWritesReadsBack) {
  const std::vector<std::pair<AppMessage, std::string>> cases = {
      {AudioLine{Bytes{1, 2, 3}, 20000}, R"({"audio":"AQID","durationMicros":20000})"},
      {RoleLine{7, true}, R"({"role":{"canControl":true},"viewer":7})"},
      {RoleLine{std::nullopt, false}, R"({"role":{"canControl":false}})"},
      {AppsLine{{{"pid:1", "Ed", true}, {"pid:2", "", false}}},
       R"({"apps":[{"active":true,"id":"pid:1","name":"Ed"},{"active":false,"id":"pid:2","name":""}]})"},
      {ForegroundLine{"pid:1", "Ed \"1\""}, R"({"foreground":{"id":"pid:1","name":"Ed \"1\""}})"},
      {FocusLine{true, true}, R"({"focus":"text"})"},
      {FocusLine{false, true}, R"({"focus":"other"})"},
      {FocusLine{false, false}, R"({"focus":"unknown"})"},
      {TargetLine{CaptureTarget::app("pid:4", "Ed")}, R"({"target":{"id":"pid:4","kind":"app","name":"Ed"}})"},
      {TargetLine{CaptureTarget::current()}, R"({"target":{"kind":"current"}})"},
      {AckLine{3, "c1", "pressed", 12, 40, Cursor{512.0, 300.5}},
       R"({"ack":{"cursor":[512.0,300.5],"deliveredMicros":12,"injectedMicros":40,"outcome":"pressed","requestId":"c1"},"viewer":3})"},
      {AckLine{std::nullopt, "", "stale", -1, 0, std::nullopt},
       R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"stale","requestId":""}})"},
  };
  for (const auto& [message, text] : cases) {
    const std::string written = std::visit(
        [](const auto& m) -> std::string {
          if constexpr (std::is_same_v<std::decay_t<decltype(m)>, FrameRecord>) return {};  // written from bytes below
          else return write_app_line(m);
        },
        message);
    EXPECT_EQ(written, text);
    EXPECT_EQ(read_app_line(written), message) << written;
  }
  const Bytes avcc{0, 0, 0, 2, 0x41, 0x9a}, sps{0x67, 0x42}, pps{0x68};
  const std::string frame = write_frame_line(avcc, sps, pps, 77);
  EXPECT_EQ(frame, R"({"avcc":"AAAAAkGa","pps":"aA==","sps":"Z0I=","timestampMicros":77})");
  EXPECT_EQ(read_app_line(frame), (AppMessage{FrameRecord{"AAAAAkGa", "Z0I=", "aA==", 77}}));
}

}  // namespace
}  // namespace mw::link_lines
