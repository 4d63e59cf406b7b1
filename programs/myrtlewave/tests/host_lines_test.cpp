// The link host's lines as the bridge reader takes them: each text to its HostLine or exact
// error, the byte stream split into lines, and the reader's end.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>
#include <unistd.h>

#include <thread>

#include "features/share/host_lines.hpp"

namespace mw::app {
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
  for (const auto& r : rows) EXPECT_EQ(parse_host_line(r.text), r.expected) << r.text;
}

TEST(HostLines, RecordsAreReadAsThePhoneSendsThem) {
  const auto missing = parse_host_line(R"({"input":{"u":0.5}})");
  ASSERT_TRUE(std::holds_alternative<HostLineError>(missing));
  EXPECT_THAT(std::get<HostLineError>(missing).text, StartsWith("input is not a ScreenInput: "));
  EXPECT_THAT(std::get<HostLineError>(missing).text, HasSubstr("action"));

  const auto bad_key = parse_host_line(R"({"key":{"action":"press"}})");
  ASSERT_TRUE(std::holds_alternative<HostLineError>(bad_key));
  EXPECT_THAT(std::get<HostLineError>(bad_key).text, StartsWith("key is not a KeyEvent: "));

  // The array form gives the fields in declaration order.
  const auto array = parse_host_line(R"({"viewer":9,"input":["rightClick",0.25,0.75]})");
  auto expected = click_input();
  expected.action = protocol::ScreenInputAction::RightClick;
  expected.u = 0.25f;
  expected.v = 0.75f;
  EXPECT_EQ(array, line(ViewerInput{9, expected}));

  protocol::KeyEvent key;
  key.action = protocol::KeyAction::Down;
  key.keycode = 36;
  EXPECT_EQ(parse_host_line(R"({"viewer":1,"key":{"action":"down","keycode":36}})"), line(ViewerKey{1, key}));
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

struct Reader {
  Reader() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    host = fds[0];
    auto [ctx, crx] = unbounded_channel<CaptureCommand>();
    auto [htx, hrx] = unbounded_channel<HostLineMessage>();
    capture = std::move(crx);
    lines = std::move(hrx);
    thread = std::thread(run_host_line_reader, std::move(ctx), std::move(htx), fds[1], closed, stopping, notice);
  }
  void write(std::string_view s) { ASSERT_EQ(::write(host, s.data(), s.size()), static_cast<ssize_t>(s.size())); }
  void end() {
    ::close(host);
    thread.join();
  }
  int host = -1;
  std::shared_ptr<std::atomic<bool>> closed = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> stopping = std::make_shared<std::atomic<bool>>(false);
  std::atomic<int> notices{0};
  std::shared_ptr<EndNotice> notice = std::make_shared<EndNotice>([this] { ++notices; });
  Receiver<CaptureCommand> capture;
  Receiver<HostLineMessage> lines;
  std::thread thread;
};

TEST(HostLineReader, SortsLinesToTheirQueuesAndGivesOneNoticeAtTheEnd) {
  Reader r;
  r.write("idr\r\nquality smooth\n\n{\"viewer\":1,\"grant\":true}\nnonsense\n{\"release\":1}");
  // The writer ends at the same moment: the notice still runs once.
  std::thread writer_end([&] { (*r.notice)(); });
  r.end();
  writer_end.join();
  EXPECT_EQ(r.notices.load(), 1);
  EXPECT_TRUE(r.closed->load());
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Idr{}}));
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Quality{QualityTier::Smooth}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLine{Grant{1, false}}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLineError{"not a JSON object"}}));
  EXPECT_EQ(r.lines.try_recv(), (HostLineMessage{HostLine{Release{}}}));
  EXPECT_FALSE(r.lines.try_recv());
}

TEST(HostLineReader, AStoppingShareGetsNoNoticeAndGoneReceiversDropLines) {
  Reader r;
  r.stopping->store(true);
  r.lines = {};  // the viewer input thread is gone
  r.write("{\"viewer\":1,\"grant\":true}\nidr\n");
  r.end();
  EXPECT_EQ(r.notices.load(), 0);
  EXPECT_EQ(r.capture.try_recv(), (CaptureCommand{capture_command::Idr{}}));
}

}  // namespace
}  // namespace mw::app
