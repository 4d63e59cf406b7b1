// The link host's lines on the app port: each text to its HostLine or exact error, the byte
// stream split into lines, and the host's writers read back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mw/link_lines/host_lines.hpp"

namespace mw::link_lines {
namespace {

using namespace host_line;
using Parsed = std::variant<HostLine, HostLineError>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::StartsWith;

HostLineError error(std::string text) { return HostLineError{std::move(text)}; }
Parsed line(HostLine l) { return Parsed{std::move(l)}; }

protocol::ScreenInput click_input() {
  protocol::ScreenInput in;
  in.action = protocol::ScreenInputAction::Click;
  return in;
}

TEST(HostLines, EachTextToItsLineOrError) {
  const CaptureTarget app{CaptureTarget::Kind::App, "pid:42", ""};
  const std::string none = "no grant, release, target, input or key";
  const std::string not_json = "not a JSON object";
  const std::string bad_target = "target is not a share target";
  const struct {
    std::string text;
    Parsed expected;
  } rows[] = {
      {"idr", line(KeyFrameRequest{})},
      {"idr ", error(not_json)},
      {" idr", error(not_json)},
      {"IDR", error(not_json)},
      {"quality smooth", line(QualityChange{QualityTier::Smooth})},
      {"quality   smooth \t", line(QualityChange{QualityTier::Smooth})},
      {"quality clear", line(QualityChange{QualityTier::Clear})},
      {"quality fast", error("unknown quality tier: fast")},
      {"quality  fast ", error("unknown quality tier:  fast ")},
      {"quality", error(not_json)},
      {"Quality smooth", error(not_json)},
      {R"({"type":"quality","tier":" auto "})", line(QualityChange{QualityTier::Auto})},
      {R"({"viewer":4,"type":"quality","tier":"max"})", error("unknown quality tier: max")},
      {R"({"tier":"auto"})", error(none)},
      {R"({"type":"fast","tier":"auto","release":1})", line(Release{})},
      {R"({"viewer":3,"grant":{"canControl":true}})", line(Grant{3, true})},
      {R"({"viewer":3,"grant":true})", line(Grant{3, false})},
      {R"({"viewer":"3","grant":{"canControl":1}})", line(Grant{std::nullopt, false})},
      {R"({"viewer":2,"release":false})", line(Release{2})},
      {R"({"viewer":2.5,"release":true})", line(Release{std::nullopt})},
      {R"({"viewer":-1,"release":null})", line(Release{std::nullopt})},
      {R"({"viewer":18446744073709551615,"release":0})", line(Release{18446744073709551615ull})},
      {R"({"grant":{"canControl":true},"key":{"action":"down"}})", line(Grant{std::nullopt, true})},
      {R"({"viewer":1,"target":{"kind":"app","id":"pid:42"}})", line(TargetChange{1, app})},
      {R"({"target":{"kind":"app","id":"pid:42","name":7}})", line(TargetChange{std::nullopt, app})},
      {R"({"target":{"kind":"current"}})", line(TargetChange{std::nullopt, {CaptureTarget::Kind::Current, "", ""}})},
      {R"({"target":{"kind":"app","id":""}})", error(bad_target)},
      {R"({"target":{"kind":"Desktop"}})", error(bad_target)},
      {R"({"target":"desktop"})", error(bad_target)},
      {R"({"target":{}})", error(bad_target)},
      {R"({"input":{"action":"click","extra":1}})", line(ViewerInput{std::nullopt, click_input()})},
      {"[]", error(none)},
      {"42", error(none)},
      {R"("idr")", error(none)},
      {"{}", error(none)},
      {"{", error(not_json)},
      {R"({"release":1} x)", error(not_json)},
      {"{\"release\":1} \t\r", line(Release{})},
  };
  for (const auto& r : rows) EXPECT_EQ(read_host_line(r.text), r.expected) << r.text;
}

TEST(HostLines, RecordsAreReadAsThePhoneSendsThem) {
  const auto missing = read_host_line(R"({"input":{"u":0.5}})");
  ASSERT_TRUE(std::holds_alternative<HostLineError>(missing));
  EXPECT_THAT(std::get<HostLineError>(missing).text, StartsWith("input is not a ScreenInput: "));
  EXPECT_THAT(std::get<HostLineError>(missing).text, HasSubstr("action"));

  const auto bad_key = read_host_line(R"({"key":{"action":"press"}})");
  ASSERT_TRUE(std::holds_alternative<HostLineError>(bad_key));
  EXPECT_THAT(std::get<HostLineError>(bad_key).text, StartsWith("key is not a KeyEvent: "));

  // The array form gives the fields in declaration order.
  const auto array = read_host_line(R"({"viewer":9,"input":["rightClick",0.25,0.75]})");
  auto expected = click_input();
  expected.action = protocol::ScreenInputAction::RightClick;
  expected.u = 0.25f;
  expected.v = 0.75f;
  EXPECT_EQ(array, line(ViewerInput{9, expected}));

  protocol::KeyEvent key;
  key.action = protocol::KeyAction::Down;
  key.keycode = 36;
  EXPECT_EQ(read_host_line(R"({"viewer":1,"key":{"action":"down","keycode":36}})"), line(ViewerKey{1, key}));
}

std::vector<std::variant<std::string, HostLineError>> split(std::vector<std::string> chunks, bool finish = true) {
  std::vector<std::variant<std::string, HostLineError>> out;
  HostLineSplitter s;
  const auto take = [&](std::variant<std::string, HostLineError> l) { out.push_back(std::move(l)); };
  for (const auto& c : chunks) s.feed(c, take);
  if (finish) s.finish(take);
  return out;
}

TEST(HostLines, StreamSplitting) {
  using L = std::variant<std::string, HostLineError>;
  EXPECT_THAT(split({"idr\r\n", "\r\n\n\r\r\n", "qual", "ity auto\n\r\n", " x \t\n", "last"}),
              ElementsAre(L("idr"), L("quality auto"), L(" x \t"), L("last")));
  EXPECT_THAT(split({"a\xff\xfe" "b\n"}), ElementsAre(L("a\xEF\xBF\xBD\xEF\xBF\xBD" "b")));
  // A line over the cap is reported once and skipped to its line feed; the next one is read.
  EXPECT_THAT(split({std::string(kMaxHostLine, 'x'), "yy", std::string(5000, 'z') + "\nidr\n"}),
              ElementsAre(L(HostLineError{"line too long"}), L("idr")));
  EXPECT_THAT(split({std::string(kMaxHostLine, 'x') + "\n"}), ElementsAre(L(std::string(kMaxHostLine, 'x'))));
}

TEST(HostLines, TagWithViewer) {
  EXPECT_EQ(tag_with_viewer(R"({"viewer":9,"tier":"auto","type":"quality"})", 4),
            R"({"tier":"auto","type":"quality","viewer":4})");
  EXPECT_EQ(tag_with_viewer(R"({"key":{"text":"é","action":"text","u":1.0}})", 18446744073709551615u),
            R"({"key":{"action":"text","text":"é","u":1.0},"viewer":18446744073709551615})");
  EXPECT_EQ(tag_with_viewer("[1,2]", 4), std::nullopt);
  EXPECT_EQ(tag_with_viewer("idr", 4), std::nullopt);
}

TEST(HostLines, WritersReadBack) {
  EXPECT_EQ(write_target_request_line(CaptureTarget::desktop()), R"({"target":{"kind":"desktop"}})");
  EXPECT_EQ(write_target_request_line(CaptureTarget::current()), R"({"target":{"kind":"current"}})");
  EXPECT_EQ(write_target_request_line(CaptureTarget::app("a", "ignored")),
            R"({"target":{"id":"a","kind":"app"}})");
  EXPECT_EQ(write_quality_line(QualityTier::Smooth), "quality smooth");
  EXPECT_EQ(write_grant_line(5, true), R"({"grant":{"canControl":true},"viewer":5})");
  EXPECT_EQ(write_release_line(5), R"({"release":true,"viewer":5})");

  // What the host writes, the main program reads as meant.
  EXPECT_EQ(read_host_line(write_grant_line(5, true)), line(Grant{5, true}));
  EXPECT_EQ(read_host_line(write_release_line(6)), line(Release{6}));
  EXPECT_EQ(read_host_line(write_quality_line(QualityTier::Clear)), line(QualityChange{QualityTier::Clear}));
  EXPECT_EQ(read_host_line(*tag_with_viewer(write_target_request_line(CaptureTarget::app("pid:4", "n")), 2)),
            line(TargetChange{2, CaptureTarget::app("pid:4")}));
  EXPECT_EQ(read_host_line(kIdrLine), line(KeyFrameRequest{}));
}

// The host writes a viewer's gestures, the main program reads them as the phone's records.
TEST(HostLines, InputAndKeyLinesReadAsTheRecordsTheyCarry) {
  PointerLine click{"click", "c7", 99, 0.25, 0.5};
  click.click_count = 2;
  EXPECT_EQ(write_input_line(click),
            R"({"input":{"action":"click","clickCount":2,"requestId":"c7","timestampMicros":99,"u":0.25,"v":0.5}})");
  auto expected = click_input();
  expected.click_count = 2;
  expected.request_id = "c7";
  expected.timestamp_micros = 99;
  expected.u = 0.25f;
  expected.v = 0.5f;
  EXPECT_EQ(read_host_line(*tag_with_viewer(write_input_line(click), 4)), line(ViewerInput{4, expected}));

  PointerLine scroll{"scroll", "", 1, 1.0, 0.0, -3.5, 2.0};
  EXPECT_EQ(write_input_line(scroll),
            R"({"input":{"action":"scroll","dx":-3.5,"dy":2.0,"requestId":"","timestampMicros":1,"u":1.0,"v":0.0}})");
  const auto read = read_host_line(write_input_line(scroll));
  ASSERT_TRUE(std::holds_alternative<HostLine>(read));
  const auto& in = std::get<ViewerInput>(std::get<HostLine>(read)).input;
  EXPECT_EQ(in.action, protocol::ScreenInputAction::Scroll);
  EXPECT_EQ(in.dx, -3.5f);
  EXPECT_EQ(in.dy, 2.0f);

  EXPECT_EQ(write_key_line({"down", 36, {}, 2, 5}),
            R"({"key":{"action":"down","keycode":36,"modifiers":2,"timestampMicros":5}})");
  EXPECT_EQ(write_key_line({"text", 0, "é", 0, 5}),
            R"({"key":{"action":"text","modifiers":0,"text":"é","timestampMicros":5}})");
  protocol::KeyEvent key;
  key.action = protocol::KeyAction::Text;
  key.text = "é";
  key.timestamp_micros = 5;
  EXPECT_EQ(read_host_line(*tag_with_viewer(write_key_line({"text", 0, "é", 0, 5}), 1)), line(ViewerKey{1, key}));
}

}  // namespace
}  // namespace mw::link_lines
