#include "mw/link/app_line.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

template <class T>
std::optional<T> as(std::optional<AppLine> line) {
  if (!line) return std::nullopt;
  if (auto* v = std::get_if<T>(&line->value)) return std::move(*v);
  return std::nullopt;
}

// A P picture of two bytes (41 9a) with SPS 67 42 e0 1f and PPS 68 ce.
constexpr std::string_view kFrameFields =
    R"("avcc":"AAAAAkGa","sps":"Z0LgHw==","pps":"aM4=","timestampMicros":77)";

TEST(AppLine, FrameLine) {
  auto line = parse_app_line("{" + std::string(kFrameFields) + R"(,"role":{"canControl":true}})");
  auto frame = as<AppLine::Frame>(line);
  ASSERT_TRUE(frame.has_value());
  EXPECT_EQ(frame->unit.data, (Bytes{0, 0, 0, 1, 0x41, 0x9a}));
  EXPECT_EQ(frame->unit.timestamp_micros, 77u);
  EXPECT_EQ(frame->unit.profile_level_id, "42e01f");
  EXPECT_FALSE(frame->unit.key);
}

TEST(AppLine, AudioDurationDefaults) {
  for (auto [text, duration] : std::vector<std::pair<std::string, std::uint64_t>>{
           {R"({"audio":"AQ=="})", 20000},
           {R"({"audio":"AQ==","durationMicros":-5})", 20000},
           {R"({"audio":"AQ==","durationMicros":40000.0})", 20000},
           {R"({"audio":"AQ==","durationMicros":10000})", 10000}}) {
    auto audio = as<AppLine::Audio>(parse_app_line(text));
    ASSERT_TRUE(audio.has_value()) << text;
    EXPECT_EQ(audio->packet, Bytes{1});
    EXPECT_EQ(audio->duration_micros, duration) << text;
  }
}

TEST(AppLine, RoleReading) {
  auto role = as<AppLine::Role>(
      parse_app_line(R"({"audio":5,"role":{"canControl":true},"viewer":3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->viewer, 3u);
  EXPECT_TRUE(role->can_control);

  role = as<AppLine::Role>(parse_app_line(R"({"role":true,"viewer":3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_FALSE(role->can_control);

  role = as<AppLine::Role>(parse_app_line(R"({"role":{"canControl":true},"viewer":-3})"));
  ASSERT_TRUE(role.has_value());
  EXPECT_EQ(role->viewer, std::nullopt);
}

TEST(AppLine, AppsElementsAreReadLeniently) {
  auto apps = as<AppLine::Apps>(parse_app_line(
      R"({"apps":[{"id":"a"},{"name":"no id"},{"id":"","active":true},{"id":7}]})"));
  ASSERT_TRUE(apps.has_value());
  EXPECT_EQ(apps->list, (std::vector<AppEntry>{{"a", "", false}, {"", "", true}}));
}

TEST(AppLine, ForegroundFocusTargetAck) {
  auto fg = as<AppLine::Foreground>(parse_app_line(R"({"foreground":{"id":"x"}})"));
  ASSERT_TRUE(fg.has_value());
  EXPECT_EQ(fg->id, "x");
  EXPECT_EQ(fg->name, "");

  for (auto [word, text, known] : std::vector<std::tuple<std::string, bool, bool>>{
           {"text", true, true}, {"unknown", false, false}, {"TEXT", false, true}}) {
    auto focus = as<AppLine::Focus>(parse_app_line(R"({"focus":")" + word + "\"}"));
    ASSERT_TRUE(focus.has_value()) << word;
    EXPECT_EQ(focus->text, text) << word;
    EXPECT_EQ(focus->known, known) << word;
  }

  auto target = as<AppLine::Target>(
      parse_app_line(R"({"target":{"kind":"app","id":"com.x","name":"X"}})"));
  ASSERT_TRUE(target.has_value());
  EXPECT_EQ(target->target, CaptureTarget::app("com.x", "X"));

  auto ack = as<AppLine::Ack>(parse_app_line(R"({"ack":{}})"));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->request_id, "");
  EXPECT_EQ(ack->outcome, "");
  EXPECT_EQ(ack->delivered_micros, -1);
  EXPECT_EQ(ack->injected_micros, -1);
  EXPECT_EQ(ack->cursor, std::nullopt);
  EXPECT_EQ(ack->viewer, std::nullopt);

  ack = as<AppLine::Ack>(parse_app_line(
      R"({"ack":{"requestId":"c4","outcome":"ok","deliveredMicros":-20,"injectedMicros":18446744073709551615,"cursor":[1,2.5,3]},"viewer":9})"));
  ASSERT_TRUE(ack.has_value());
  EXPECT_EQ(ack->request_id, "c4");
  EXPECT_EQ(ack->delivered_micros, -20);
  EXPECT_EQ(ack->injected_micros, -1);
  EXPECT_EQ(ack->cursor, (AppLine::Cursor{1.0, 2.5}));
  EXPECT_EQ(ack->viewer, 9u);

  for (const char* cursor : {"[1]", R"([1,"2"])", "{}"}) {
    ack = as<AppLine::Ack>(parse_app_line(std::string(R"({"ack":{"cursor":)") + cursor + "}}"));
    ASSERT_TRUE(ack.has_value());
    EXPECT_EQ(ack->cursor, std::nullopt) << cursor;
  }
}

TEST(AppLine, PrecedenceBetweenKeys) {
  // "focus" that is not a string lets the line fall through to the target.
  EXPECT_TRUE(as<AppLine::Target>(parse_app_line(R"({"focus":1,"target":{"kind":"desktop"}})")).has_value());
  // "audio" that is not a string falls through to the role.
  EXPECT_TRUE(as<AppLine::Role>(parse_app_line(R"({"audio":1,"role":{}})")).has_value());
  // Audio wins over a role; a role over apps; apps over foreground.
  EXPECT_TRUE(as<AppLine::Audio>(parse_app_line(R"({"role":{},"audio":"AQ=="})")).has_value());
  EXPECT_TRUE(as<AppLine::Role>(parse_app_line(R"({"apps":[],"role":{}})")).has_value());
  EXPECT_TRUE(as<AppLine::Apps>(parse_app_line(R"({"foreground":{"id":"x"},"apps":[]})")).has_value());
  EXPECT_TRUE(as<AppLine::Focus>(parse_app_line(R"({"ack":{},"focus":"text"})")).has_value());
}

TEST(AppLine, RejectedLines) {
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
    EXPECT_FALSE(parse_app_line(text).has_value()) << text;
  }
}

TEST(AppLine, TagWithViewer) {
  EXPECT_EQ(tag_with_viewer(R"({"viewer":9,"tier":"auto","type":"quality"})", 4),
            R"({"tier":"auto","type":"quality","viewer":4})");
  EXPECT_EQ(tag_with_viewer(R"({"key":{"text":"é","action":"text","u":1.0}})", 18446744073709551615u),
            R"({"key":{"action":"text","text":"é","u":1.0},"viewer":18446744073709551615})");
  EXPECT_EQ(tag_with_viewer("[1,2]", 4), std::nullopt);
  EXPECT_EQ(tag_with_viewer("idr", 4), std::nullopt);
}

TEST(AppLine, HostLines) {
  EXPECT_EQ(target_request_line(CaptureTarget::desktop()), R"({"target":{"kind":"desktop"}})");
  EXPECT_EQ(target_request_line(CaptureTarget::current()), R"({"target":{"kind":"current"}})");
  EXPECT_EQ(target_request_line(CaptureTarget::app("a", "ignored")),
            R"({"target":{"id":"a","kind":"app"}})");
  EXPECT_EQ(quality_line(QualityTier::Smooth), "quality smooth");
  EXPECT_EQ(grant_line(5, true), R"({"grant":{"canControl":true},"viewer":5})");
  EXPECT_EQ(release_line(5), R"({"release":true,"viewer":5})");
}

}  // namespace
}  // namespace mw::link
