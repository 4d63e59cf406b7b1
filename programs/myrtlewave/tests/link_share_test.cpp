// The screen share's record: the host's status lines, the settings and the host's arguments,
// the classification of the host's end, the supervision on a replaced clock, the app list, the
// views the tray reads, the line splitter, and a start against a stand-in host script.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fstream>
#include <thread>

#include "features/share/link_probe.hpp"
#include "features/share/link_share.hpp"
#include "link_share_access.hpp"
#include "mw/app/language.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {

namespace {

using Access = LinkShareTestAccess;
using namespace std::chrono_literals;

// A listener on a free loopback port, playing the host's app port; its port in `port`.
int loopback_listener(std::uint16_t& port, int backlog = 4) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof at;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&at), sizeof at) != 0 || ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &len) != 0)
    ADD_FAILURE() << "no loopback listener";
  port = ntohs(at.sin_port);
  return fd;
}

// Whether a connection waits on `listener` within `limit`.
bool connection_waits(int listener, std::chrono::milliseconds limit) {
  pollfd p{listener, POLLIN, 0};
  return ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
}

// The next line on `fd`, without its line feed; empty once the connection is gone.
std::string read_line(int fd) {
  std::string line;
  char c;
  while (::recv(fd, &c, 1, 0) == 1 && c != '\n') line.push_back(c);
  return line;
}
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// 2026-01-01 on the stand-in's clock, in 100 ns units since 1601.
constexpr std::uint64_t kStart = 134'116'992'000'000'000ull;

class LinkShareTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    env_.set("APPDATA", root_.string());
    win::testing::use_virtual_clock(kStart);
    set_chinese_ui(false);
    fresh();
  }
  // The share's threads go before the simulated machine does.
  void TearDown() override {
    share.reset();
    StandInTest::TearDown();
  }
  void fresh() {
    share.reset();  // a share that goes stops first, and says so
    {
      std::lock_guard lock(log_mutex);
      err_lines.clear();
    }
    share = new_link_share(services());
  }
  // Logging to this test, listing its apps.
  LinkShareServices services() {
    LinkShareServices s;
    s.output = {[](std::string_view) {}, [this](std::string_view l) {
                  {
                    std::lock_guard lock(log_mutex);
                    err_lines.emplace_back(l);
                  }
                  if (on_err) on_err(l);
                }};
    s.list_app_windows = [this] { return apps; };
    return s;
  }
  // The standard-error lines so far (the share's threads write them too).
  std::vector<std::string> errs() {
    std::lock_guard lock(log_mutex);
    return err_lines;
  }
  void advance_ms(std::uint64_t ms) { win::testing::advance_virtual_clock(ms * 10'000); }
  void set(LinkShareState state) { Access::set_state(*share, std::move(state)); }
  LinkShareState state() const { return Access::state(*share); }
  // A bridge whose writer is this test: what the share sends is read from `written`.
  void attach_bridge() {
    auto [tx, rx] = unbounded_channel<WriterMessage>();
    LinkBridge b;
    b.writer = std::move(tx);
    written = std::move(rx);
    Access::attach_bridge(*share, std::move(b));
  }
  // What the share sent, without the focus thread's lines (they come when that thread runs).
  std::vector<std::string> sent() {
    std::vector<std::string> lines;
    while (auto m = written.try_recv())
      if (m->line.find("\"focus\"") == std::string::npos) lines.push_back(m->line);
    return lines;
  }

  std::mutex log_mutex;
  std::vector<std::string> err_lines;
  std::function<void(std::string_view)> on_err;  // after the line is kept
  std::vector<os::AppWindowEntry> apps;
  std::unique_ptr<LinkShare> share;
  Receiver<WriterMessage> written;
};

TEST_F(LinkShareTest, StatusLinesDriveTheShare) {
  struct Case {
    std::string line;
    std::uint64_t count;
    std::vector<ViewerEntry> viewers;
    std::string quality;
    bool kept;
    std::optional<std::string> code;  // the state becomes Sharing with it
    std::vector<std::string> log;
  };
  const Case cases[] = {
      {"[ctl] viewers=2 [3:allow, 7:deny]", 2, {{3, true}, {7, false}}, "auto", false, {}, {"[link] 2 viewer(s) attached"}},
      {"  [ctl] viewers=2 [3:allow, 7:maybe]", 2, {}, "auto", false, {}, {"[link] 2 viewer(s) attached"}},
      {"[ctl] viewers=1 [ +4 : allow ]", 1, {{4, true}}, "auto", false, {}, {"[link] 1 viewer(s) attached"}},
      {"[ctl] viewers=3 (no list)", 3, {}, "auto", false, {}, {"[link] 3 viewer(s) attached"}},
      {"[ctl] viewers=1 [4294967296:allow]", 1, {}, "auto", false, {}, {"[link] 1 viewer(s) attached"}},
      // No digit, or a count beyond 64 bits: an ordinary line.
      {"[ctl] viewers= [3:allow]", 0, {}, "auto", true, {}, {}},
      {"[ctl] viewers=99999999999999999999 []", 0, {}, "auto", true, {}, {}},
      {" \t[quality] tier=smooth (losses)", 0, {}, "smooth", false, {}, {}},
      {"[quality] tier=Smooth (losses)", 0, {}, "auto", true, {}, {}},
      {"[quality] tier=clearer", 0, {}, "auto", true, {}, {}},
      {"code=482913", 0, {}, "auto", true, "482913",
       {"[link] sharing code=482913 link=https://link.myrtlewave.app/myrtlewave/r/?code=482913"}},
      // The code comes only from the host's own "code=" line, never from "code=" inside another
      // line: a viewer's text that the host echoes must not replace it.
      {"[host] code=482913", 0, {}, "auto", true, {}, {}},
      {"[host] page on https://x/r/?code=1234&y=code=999999", 0, {}, "auto", true, {}, {}},
      {"[input] channel 'code=123456' ordered=Some(true) maxRetransmits=None", 0, {}, "auto", true, {}, {}},
      {"[input] viewer=3 page message ignored (unknown shape): code=123456", 0, {}, "auto", true, {}, {}},
      {"code=123", 0, {}, "auto", true, {}, {}},
      // Three digits are not a code, and "retired" only logs.
      {"[host] code=482 retired", 0, {}, "auto", true, {}, {"[link] the room was retired"}},
      {"[host] code=482913 retired", 0, {}, "auto", true, {}, {"[link] the room was retired"}},
      {"[host] the signal server retired the room", 0, {}, "auto", true, {}, {"[link] the room was retired"}},
  };
  for (const auto& c : cases) {
    fresh();
    handle_host_line(*share, c.line);
    SCOPED_TRACE(c.line);
    EXPECT_EQ(Access::viewer_count(*share), c.count);
    EXPECT_EQ(viewers_snapshot(*share), c.viewers);
    EXPECT_EQ(current_quality(*share), c.quality);
    EXPECT_EQ(Access::host_lines(*share).size(), c.kept ? 1u : 0u);
    if (c.code) EXPECT_EQ(state(), LinkShareState(share_state::Sharing{*c.code}));
    else EXPECT_EQ(state(), LinkShareState(share_state::Idle{}));
    EXPECT_EQ(errs(), c.log);
  }
}

TEST_F(LinkShareTest, ViewerCountLogsOnlyChangesAndAudioHearsEveryLine) {
  auto [audio, heard] = unbounded_channel<LinkAudioCommand>();
  Access::set_audio_queue(*share, std::move(audio));
  for (const char* l : {"[ctl] viewers=1 []", "[ctl] viewers=1 []", "[ctl] viewers=0 []"}) handle_host_line(*share, l);
  std::vector<LinkAudioCommand> commands;
  while (auto c = heard.try_recv()) commands.push_back(*c);
  using link_audio_command::Viewers;
  EXPECT_THAT(commands, ElementsAre(LinkAudioCommand{Viewers{1}}, LinkAudioCommand{Viewers{1}}, LinkAudioCommand{Viewers{0}}));
  EXPECT_THAT(errs(), ElementsAre("[link] 1 viewer(s) attached", "[link] 0 viewer(s) attached"));
}

TEST_F(LinkShareTest, KeepsTheNewest400LinesAndARepeatedCodeRestamps) {
  for (int i = 0; i < 401; ++i) handle_host_line(*share, "line " + std::to_string(i));
  const auto kept = Access::host_lines(*share);
  ASSERT_EQ(kept.size(), 400u);
  EXPECT_EQ(kept.front(), "line 1");
  EXPECT_EQ(kept.back(), "line 400");

  handle_host_line(*share, "code=1111");
  advance_ms(5000);
  handle_host_line(*share, "code=2222");
  EXPECT_EQ(state(), LinkShareState(share_state::Sharing{"2222"}));
  EXPECT_EQ(Access::state_since_ms(*share), static_cast<std::int64_t>(win::get_tick_count64()));
}

TEST(LinkConfig, EnvironmentOverrides) {
  using Env = std::map<std::string, std::string>;
  struct Case {
    Env env;
    std::vector<std::string> local;
    std::function<void(LinkConfig&)> expect;  // applied to the defaults
  };
  const auto with_ice = [](LinkConfig& c) { c.ice_addr = "192.168.1.5"; };
  const std::vector<std::string> lan{"169.254.3.3", "127.0.0.2", "192.168.1.5", "10.0.0.1"};
  const Case cases[] = {
      {{{"MYRTLEWAVE_LINK_APP_PORT", " 9400 "}}, lan, [&](LinkConfig& c) { with_ice(c); c.app_port = 9400; }},
      {{{"MYRTLEWAVE_LINK_APP_PORT", "+9400"}}, lan, [&](LinkConfig& c) { with_ice(c); c.app_port = 9400; }},
      {{{"MYRTLEWAVE_LINK_APP_PORT", "-9400"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_APP_PORT", "70000"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_APP_PORT", "94a0"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_APP_PORT", ""}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_PAGE_PORT", "++1"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_PAGE_PORT", "65535"}}, lan, [&](LinkConfig& c) { with_ice(c); c.page_port = 65535; }},
      {{{"MYRTLEWAVE_LINK_SIGNAL", "   "}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_SIGNAL", " ws://127.0.0.1:8799 "}}, lan,
       [&](LinkConfig& c) { with_ice(c); c.signal_url = " ws://127.0.0.1:8799 "; }},
      {{{"MYRTLEWAVE_LINK_PAGE_URL", "http://p/ "}}, lan, [&](LinkConfig& c) { with_ice(c); c.page_url = "http://p/ "; }},
      {{{"MYRTLEWAVE_LINK_ICE_ADDR", "127.0.0.1"}}, lan, [](LinkConfig& c) { c.ice_addr = "127.0.0.1"; }},
      {{{"MYRTLEWAVE_LINK_ICE_ADDR", " "}}, {"169.254.1.1", "127.0.0.1"}, [](LinkConfig&) {}},
      {{{"MYRTLEWAVE_LINK_VIEW_ONLY", "1"}}, lan, [&](LinkConfig& c) { with_ice(c); c.view_only = true; }},
      {{{"MYRTLEWAVE_LINK_VIEW_ONLY", "true"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_VIEW_ONLY", " 1"}}, lan, with_ice},
      {{{"MYRTLEWAVE_LINK_VIEW_ONLY", "0"}}, lan, with_ice},
  };
  for (const auto& c : cases) {
    const auto env = [&](std::string_view name) -> std::optional<std::string> {
      const auto it = c.env.find(std::string(name));
      return it == c.env.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
    LinkConfig expected = default_link_config();
    c.expect(expected);
    EXPECT_EQ(link_config_from_environment(env, c.local), expected) << c.env.begin()->first << "=" << c.env.begin()->second;
  }
}

TEST(LinkConfig, HostArgumentsAlwaysNameTheIceAddress) {
  LinkConfig c = default_link_config();
  c.state_dir = "/s/link-host";
  c.signal_url = "ws://127.0.0.1:8799";
  EXPECT_THAT(link_host_args(c), ElementsAre("--app-port", "9300", "--page-port", "8798", "--state-dir", "/s/link-host",
                                             "--ice-addr", "", "--signal", "ws://127.0.0.1:8799"));
  c.view_only = true;
  EXPECT_EQ(link_host_args(c).size(), 11u);
  EXPECT_EQ(link_host_args(c).back(), "--view-only");
  EXPECT_TRUE(default_link_config().signal_url.starts_with("wss://"));
  EXPECT_TRUE(default_link_config().signal_url.ends_with("/myrtlewave/r/signal"));
  EXPECT_TRUE(default_link_config().page_url.ends_with("/myrtlewave/r/"));
}

TEST_F(LinkShareTest, HostExitIsClassifiedFromItsLastLines) {
  struct Case {
    std::vector<std::string> lines;
    ShareFailure expected;
  };
  const Case cases[] = {
      {{"[host] FATAL: Cannot Listen for the app"}, ShareFailure::PortBusy},
      {{}, ShareFailure::Start},
      {{"websocket closed", "bind: Address already in use"}, ShareFailure::PortBusy},
      {{"cannot serve the page on 8798"}, ShareFailure::PortBusy},
      {{"[host] FATAL: cannot reach ws://x"}, ShareFailure::Signalling},
      {{"Connection refused"}, ShareFailure::Signalling},
      {{"something else"}, ShareFailure::Start},
  };
  for (const auto& c : cases) {
    Access::set_host_lines(*share, c.lines);
    EXPECT_EQ(Access::classify_host_exit(*share), c.expected) << ::testing::PrintToString(c.lines);
  }
  EXPECT_EQ(errs().back(), "[link] the host exited");
}

TEST_F(LinkShareTest, WaitsTimeOutOnTheTick) {
  struct Case {
    LinkShareState from;
    std::uint64_t quiet_ms, late_ms;
    ShareFailure reason;
    std::string log;
  };
  const Case cases[] = {
      {share_state::Preparing{}, 7900, 8250, ShareFailure::NoPicture, "[link] waiting timed out after 8.25s: no-picture"},
      {share_state::WaitingForPicture{}, 14900, 15000, ShareFailure::Signalling,
       "[link] waiting timed out after 15s: signalling"},
  };
  for (const auto& c : cases) {
    set(c.from);
    advance_ms(c.quiet_ms);
    tick_link_share(*share);
    EXPECT_EQ(state(), c.from);
    advance_ms(c.late_ms - c.quiet_ms);
    tick_link_share(*share);
    EXPECT_EQ(state(), LinkShareState(share_state::Failed{c.reason}));
    EXPECT_THAT(errs(), ::testing::Contains(c.log));
  }
  // Sharing has no time limit.
  set(share_state::Sharing{"123456"});
  advance_ms(3'600'000);
  tick_link_share(*share);
  EXPECT_EQ(state(), LinkShareState(share_state::Sharing{"123456"}));
}

TEST_F(LinkShareTest, StopsAreExclusiveAndResetTheRun) {
  set(share_state::Sharing{"123456"});
  attach_bridge();
  Access::set_viewers(*share, {{1, true}}, "clear");
  Access::busy(*share).store(true);  // a start or another stop runs
  stop_link_share(*share, std::nullopt);
  EXPECT_EQ(state(), LinkShareState(share_state::Sharing{"123456"}));
  EXPECT_TRUE(Access::bridge(*share));
  EXPECT_THAT(errs(), IsEmpty());

  Access::busy(*share).store(false);
  const LinkBridge bridge = *Access::bridge(*share);
  stop_link_share(*share, std::nullopt);
  EXPECT_EQ(state(), LinkShareState(share_state::Idle{}));
  EXPECT_FALSE(Access::bridge(*share));
  EXPECT_TRUE(bridge.stop->load());
  EXPECT_TRUE(bridge.closed->load());
  EXPECT_EQ(written.try_recv()->kind, WriterMessage::Kind::Close);
  EXPECT_THAT(viewers_snapshot(*share), IsEmpty());
  EXPECT_EQ(current_quality(*share), "auto");
  EXPECT_THAT(errs(), ElementsAre("[link] stopped by the user"));

  fresh();
  set(share_state::Preparing{});
  stop_link_share(*share, ShareFailure::NoPicture);
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::NoPicture}));
  EXPECT_THAT(errs(), ElementsAre("[link] failed reason=no-picture — No picture could be captured — make sure this PC's "
                               "screen is not locked, then click this row to retry"));
  EXPECT_FALSE(Access::busy(*share).load());
}

TEST_F(LinkShareTest, AppListIsSentWhenItChangesOrIsForced) {
  apps = {{"pid:10", "Notes", "10:1", true}, {"pid:11", "Mail", "11:1", false}};
  set(share_state::Preparing{});
  tick_link_share(*share);  // no bridge yet: stored, not sent
  EXPECT_THAT(errs(), ElementsAre("[link] 2 app(s) for the picker (frontmost: Notes)"));
  attach_bridge();
  tick_link_share(*share);  // unchanged: nothing
  EXPECT_THAT(sent(), IsEmpty());
  EXPECT_EQ(errs().size(), 1u);

  handle_host_line(*share, "[host] the app is sending, profile-level-id=640028");
  EXPECT_THAT(sent(), ElementsAre("{\"apps\":[{\"active\":true,\"id\":\"pid:10\",\"name\":\"Notes\"},"
                                  "{\"active\":false,\"id\":\"pid:11\",\"name\":\"Mail\"}]}\n"));
  apps[0].is_active = false;
  apps[1].is_active = true;
  tick_link_share(*share);
  EXPECT_THAT(sent(), ElementsAre(HasSubstr("\"apps\""), "{\"foreground\":{\"id\":\"pid:11\",\"name\":\"Mail\"}}\n"));
  apps[1].is_active = false;
  tick_link_share(*share);  // no frontmost app: the list goes, no foreground line
  EXPECT_THAT(sent(), ElementsAre(HasSubstr("\"apps\"")));
  EXPECT_THAT(errs(), ::testing::Contains("[link] 2 app(s) for the picker (frontmost: -)"));
  // The focus thread runs with the bridge until the share stops.
  EXPECT_TRUE(Access::has_focus_queue(*share));
  EXPECT_EQ(Access::threads(*share), 1u);
  stop_link_share(*share, std::nullopt);
  EXPECT_FALSE(Access::has_focus_queue(*share));
  EXPECT_EQ(Access::threads(*share), 0u);
}

// The focus thread writes to the share's owner, so it may not outlive the share: a share
// dropped without a stop has ended it (its copy of the focus query is gone) when the drop returns.
TEST_F(LinkShareTest, DroppingAShareEndsItsFocusThread) {
  auto token = std::make_shared<int>(0);
  std::weak_ptr<int> alive = token;
  {
    LinkShareServices s;
    s.output = {[](std::string_view) {}, [](std::string_view) {}};
    s.list_app_windows = [] { return std::vector<os::AppWindowEntry>{}; };
    s.focused_text_input_state = [token = std::move(token)] { return os::TriState::Yes; };
    share = new_link_share(std::move(s));
  }
  attach_bridge();
  handle_host_line(*share, "[host] the app is sending, profile-level-id=640028");
  ASSERT_EQ(Access::threads(*share), 1u);
  share.reset();
  EXPECT_TRUE(alive.expired());
}

TEST_F(LinkShareTest, ViewsForTheTray) {
  struct Case {
    LinkShareState state;
    std::string english, chinese;
    ShareCodeState code;
  };
  const std::string link = "https://link.myrtlewave.app/myrtlewave/r/?code=482913";
  const Case cases[] = {
      {share_state::Idle{}, "Share this PC…", "共享这台电脑…", NotSharing{}},
      {share_state::Preparing{}, "Preparing to share…", "正在准备共享…", Sharing{}},
      {share_state::WaitingForPicture{}, "Waiting for the picture…", "等待画面…", Sharing{}},
      {share_state::Sharing{"482913"}, "Sharing · code 482913 · Stop", "共享中 · 码 482913 · 停止", Sharing{"482913", link}},
      {share_state::Failed{ShareFailure::Connection}, "The sharing connection dropped — click this row to start again",
       "共享连接断了——点这一行可以重新开始", NotSharing{}},
  };
  for (const auto& c : cases) {
    set(c.state);
    EXPECT_EQ(share_status_text(*share, false), c.english);
    EXPECT_EQ(share_status_text(*share, true), c.chinese);
    EXPECT_EQ(current_share_link(*share), c.code);
  }
  EXPECT_EQ(share_link_for_code("http://p/r/ \t", share_state::Sharing{" 1234 "}), "http://p/r/?code=1234");
  EXPECT_EQ(share_link_for_code("http://p/r/", share_state::WaitingForPicture{}), std::nullopt);
}

TEST_F(LinkShareTest, BridgeEndingEndsOnlyALiveShareWithARunningHost) {
  set(share_state::Failed{ShareFailure::Start});
  on_bridge_closed(*share);
  EXPECT_THAT(errs(), ElementsAre("[link] the bridge socket ended (live=false)"));
  set(share_state::Sharing{"1234"});
  on_bridge_closed(*share);  // no host: the tick classifies its end
  EXPECT_EQ(state(), LinkShareState(share_state::Sharing{"1234"}));
}

TEST(SplitLines, CutsAtLineFeedsAndKeepsTheTail) {
  std::string carry;
  EXPECT_THAT(split_lines(carry, "a\r\nb"), ElementsAre("a"));
  EXPECT_THAT(split_lines(carry, "\n\nc"), ElementsAre("b", ""));
  EXPECT_EQ(carry, "c");
  EXPECT_THAT(split_lines(carry, "\xff\n"), ElementsAre("c\xEF\xBF\xBD"));
  // A line beyond 64 KiB keeps its first 64 KiB, however it arrives.
  carry.clear();
  const std::string big(100'000, 'x');
  EXPECT_THAT(split_lines(carry, big), IsEmpty());
  EXPECT_LE(carry.size(), kMaxHostOutputLine);
  const auto lines = split_lines(carry, "yyy\nnext\n");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0], std::string(kMaxHostOutputLine, 'x'));
  EXPECT_EQ(lines[1], "next");
}

// The bridge against a listener of the test's own, playing the host's app port.
class LinkShareBridge : public LinkShareTest {
 protected:
  void SetUp() override {
    LinkShareTest::SetUp();
    listener = loopback_listener(port);
    LinkShareServices s = services();
    s.capture = [this](Receiver<CaptureCommand>, std::shared_ptr<CaptureAreaCell>, LinkBridge b) {
      std::lock_guard lock(log_mutex);
      captures.push_back(std::move(b));
    };
    share = new_link_share(std::move(s));
    Access::begin_run(*share, port, "0123abcd");
    set(share_state::Preparing{});
  }
  void TearDown() override {
    if (peer >= 0) ::close(peer);
    ::close(listener);
    LinkShareTest::TearDown();
  }
  // The next line the "host" reads, without its line feed; empty once the bridge is gone.
  std::string read_line() { return mw::app::read_line(peer); }
  std::size_t notices() {
    const auto e = errs();
    return static_cast<std::size_t>(std::count_if(e.begin(), e.end(), [](const std::string& l) {
      return l.starts_with("[link] the bridge socket ended");
    }));
  }
  // The bridge the capture thread was given, once that thread has run.
  std::optional<LinkBridge> captured() {
    for (int i = 0; i < 200; ++i) {
      {
        std::lock_guard lock(log_mutex);
        if (!captures.empty()) return captures.front();
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  int listener = -1, peer = -1;
  std::uint16_t port = 0;
  std::vector<LinkBridge> captures;
};

TEST_F(LinkShareBridge, SecretFirstAndOnlyTheHostsEndIsNoticedOnce) {
  Access::open_link_bridge(*share);
  peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(read_line(), "0123abcd");
  EXPECT_EQ(state(), LinkShareState(share_state::WaitingForPicture{}));
  const auto bridge = captured();
  ASSERT_TRUE(bridge);
  send_link_line(*bridge, "{\"x\":1}");
  EXPECT_EQ(read_line(), "{\"x\":1}");

  // The host goes away: one notice however many lines still fail after it.
  ::close(std::exchange(peer, -1));
  for (int i = 0; i < 50 && notices() == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  for (int i = 0; i < 5; ++i) send_link_line(*bridge, "late");
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(notices(), 1u);
  EXPECT_THAT(errs(), ::testing::Contains("[link] the bridge socket ended (live=true)"));
}

TEST_F(LinkShareBridge, ClosingItOurselvesGivesNoNotice) {
  Access::open_link_bridge(*share);
  peer = ::accept(listener, nullptr, nullptr);
  ASSERT_GE(peer, 0);
  EXPECT_EQ(read_line(), "0123abcd");
  const auto bridge = captured();
  ASSERT_TRUE(bridge);
  close_bridge(*bridge);
  EXPECT_EQ(read_line(), "");  // the socket is shut down
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(notices(), 0u);
  EXPECT_TRUE(bridge->closed->load());
}

TEST_F(LinkShareBridge, NothingListeningFailsTheConnectionAndKeepsTheHost) {
  ::close(std::exchange(listener, ::socket(AF_INET, SOCK_STREAM, 0)));  // the port is free again
  auto started = start_host_process("/bin/sleep", {"30"}, "s");
  ASSERT_TRUE(started) << started.error();
  (void)win::close_handle(started->stdout_read);
  (void)win::close_handle(started->stderr_read);
  Access::set_host(*share, std::move(started->process));

  Access::open_link_bridge(*share);
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::Connection}));
  EXPECT_THAT(errs(), ::testing::Contains("[link] could not connect the bridge: Connection refused"));
  EXPECT_THAT(captures, IsEmpty());  // no capture thread
  EXPECT_TRUE(Access::host_running(*share));
  EXPECT_FALSE(Access::bridge(*share));
  EXPECT_EQ(Access::threads(*share), 0u);
}

// The threads a bridge starts log through the share's owner, which goes right after the share:
// when a stop returns, or a dropped share is gone, every one of them has ended. Each body here
// lingers a little after its stop message before it says so.
TEST_F(LinkShareBridge, StopAndDropJoinEveryThreadOfTheRun) {
  for (const bool drop : {false, true}) {
    SCOPED_TRACE(drop ? "dropped" : "stopped");
    std::atomic<int> ended{0};
    const auto finish = [&ended] {
      std::this_thread::sleep_for(50ms);
      ++ended;
    };
    LinkShareServices s = services();
    s.capture = [&](Receiver<CaptureCommand> commands, std::shared_ptr<CaptureAreaCell>, LinkBridge) {
      while (auto c = commands.recv_blocking())
        if (std::holds_alternative<capture_command::Stop>(*c)) break;
      finish();
    };
    s.input = [&](Receiver<HostLineMessage> lines, std::optional<Sender<CaptureCommand>>, LinkBridge,
                  std::shared_ptr<CaptureAreaCell>) {
      while (auto m = lines.recv_blocking())
        if (std::holds_alternative<HostLineStop>(*m)) break;
      finish();
    };
    s.audio = [&](Receiver<LinkAudioCommand> commands, LinkBridge) {
      while (auto c = commands.recv_blocking())
        if (std::holds_alternative<link_audio_command::Shutdown>(*c)) break;
      finish();
    };
    s.focused_text_input_state = [] { return os::TriState::No; };
    share = new_link_share(std::move(s));
    Access::begin_run(*share, port, "0123abcd");
    set(share_state::Preparing{});
    Access::open_link_bridge(*share);
    peer = ::accept(listener, nullptr, nullptr);
    ASSERT_GE(peer, 0);
    EXPECT_EQ(read_line(), "0123abcd");
    handle_host_line(*share, "[host] the app is sending, profile-level-id=640028");
    EXPECT_EQ(Access::threads(*share), 6u);  // writer, reader, capture, input, audio, focus

    if (drop) {
      share.reset();
    } else {
      stop_link_share(*share, std::nullopt);
      EXPECT_EQ(Access::threads(*share), 0u);
    }
    EXPECT_EQ(ended.load(), 3);
    ::close(std::exchange(peer, -1));
  }
}

// The host went away while the bridge connected, and the share stopped meanwhile: that bridge
// is closed rather than kept, so the next run opens its own.
TEST_F(LinkShareBridge, ABridgeOpenedForARunThatEndedIsNotKept) {
  // With the listener's queue full, the bridge's connect waits until the test makes room.
  ASSERT_EQ(::listen(listener, 0), 0);
  const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(filler, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  std::thread opening([&] { Access::open_link_bridge(*share); });
  std::this_thread::sleep_for(100ms);  // into its connect
  stop_link_share(*share, std::nullopt);
  ::close(::accept(listener, nullptr, nullptr));  // the filler: room for the bridge
  ::close(filler);
  if (connection_waits(listener, 5s)) ::close(::accept(listener, nullptr, nullptr));
  opening.join();
  EXPECT_FALSE(Access::bridge(*share));
  EXPECT_EQ(state(), LinkShareState(share_state::Idle{}));
  EXPECT_THAT(errs(), ::testing::Not(::testing::Contains(HasSubstr("could not connect"))));

  ASSERT_EQ(::listen(listener, 4), 0);
  Access::begin_run(*share, port, "next run");
  set(share_state::Preparing{});
  Access::open_link_bridge(*share);
  ASSERT_TRUE(connection_waits(listener, 5s));
  peer = ::accept(listener, nullptr, nullptr);
  EXPECT_EQ(read_line(), "next run");
  EXPECT_EQ(state(), LinkShareState(share_state::WaitingForPicture{}));
}

TEST_F(LinkShareTest, FocusThreadSendsOnlyChanges) {
  auto [tx, rx] = unbounded_channel<WriterMessage>();
  LinkBridge bridge;
  bridge.writer = std::move(tx);
  auto [stop_tx, stop_rx] = unbounded_channel<bool>();
  const std::vector<os::TriState> script{os::TriState::Yes, os::TriState::Yes, os::TriState::No,
                                         os::TriState::Undecided};
  std::atomic<std::size_t> polls{0};
  std::vector<std::string> log;
  const LoopOutput output{[](std::string_view) {}, [&](std::string_view l) { log.emplace_back(l); }};
  std::thread focus(link_focus_thread, std::move(stop_rx), bridge,
                    [&] { return script[std::min(polls++, script.size() - 1)]; }, output);
  while (polls < script.size()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  (void)stop_tx.send(true);
  focus.join();
  std::vector<std::string> lines;
  while (auto m = rx.try_recv()) lines.push_back(m->line);
  EXPECT_THAT(lines, ElementsAre("{\"focus\":\"text\"}\n", "{\"focus\":\"other\"}\n",
                                 "{\"focus\":\"unknown\"}\n"));
  EXPECT_THAT(log, ElementsAre("[link] focus → text", "[link] focus → other", "[link] focus → unknown"));
}

// A stand-in host: a script that prints what the share reacts to and what it was given.
class LinkShareStart : public LinkShareTest {
 protected:
  void SetUp() override {
    LinkShareTest::SetUp();
    script = root_ / "host.sh";
    std::ofstream(script) << "#!/bin/sh\n"
                             "echo \"args=$*\"\n"
                             "echo \"secret=${#MYRTLEWAVE_LINK_APP_SECRET}\" >&2\n"
                             "echo 'code=482913'\n"
                             "while read line; do echo \"got $line\"; done\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    restart();
  }
  // A new share with the stand-in host and this test's settings.
  void restart() {
    LinkShareServices s = services();
    s.find_link_host = [this] { return find_host(); };
    s.local_ipv4_addresses = [this] { return local(); };
    s.environment = [this](std::string_view n) -> std::optional<std::string> {
      const auto it = env.find(std::string(n));
      return it == env.end() ? std::nullopt : std::optional(it->second);
    };
    share = new_link_share(std::move(s));
  }
  void TearDown() override {
    stop_link_share(*share, std::nullopt);
    EXPECT_EQ(Access::threads(*share), 0u);
    LinkShareTest::TearDown();
  }
  template <typename P>
  bool wait_for(P pred) {
    for (int i = 0; i < 500 && !pred(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return pred();
  }
  std::vector<std::string> lines() { return Access::host_lines(*share); }
  std::filesystem::path script;
  std::function<std::optional<std::filesystem::path>()> find_host = [this] { return std::optional(script); };
  std::function<std::vector<std::string>()> local = [] { return std::vector<std::string>{"192.168.1.5"}; };
  std::map<std::string, std::string> env{{"MYRTLEWAVE_LINK_SIGNAL", "ws://127.0.0.1:1"}};
};

TEST_F(LinkShareStart, StartsTheHostWithItsSecretAndPollsItsViewers) {
  start_link_share(*share);
  ASSERT_TRUE(wait_for([&] { return std::holds_alternative<share_state::Sharing>(state()); }));
  ASSERT_TRUE(wait_for([&] { return lines().size() >= 3; }));
  const auto l = lines();
  EXPECT_THAT(l, ::testing::Contains("secret=64"));  // in the environment only
  EXPECT_THAT(l, ::testing::Contains(::testing::AllOf(HasSubstr("--signal ws://127.0.0.1:1"),
                                                      HasSubstr("--ice-addr 192.168.1.5"),
                                                      ::testing::Not(HasSubstr(Access::secret(*share))))));
  EXPECT_EQ(errs().front(), "[link] starting signal=ws://127.0.0.1:1 app-port=9300 ice=192.168.1.5");
  for (int i = 0; i < 4; ++i) tick_link_share(*share);  // "list" on every second tick
  ASSERT_TRUE(wait_for([&] { return lines().size() >= 5; }));
  const auto after = lines();
  EXPECT_EQ(std::count(after.begin(), after.end(), "got list"), 2);
  EXPECT_TRUE(write_host_control_line(*share, "allow 3"));

  start_link_share(*share);  // the share command again: a stop
  EXPECT_EQ(state(), LinkShareState(share_state::Idle{}));
  EXPECT_FALSE(write_host_control_line(*share, "allow 3"));
  EXPECT_THAT(errs(), ::testing::Contains(HasSubstr("[link] killing host pid=")));
}

// A host that says "no code yet" as its very first line, handled while the start is still
// under way (held here at its pid line until the bridge has connected): the bridge already
// carries this run's secret.
TEST_F(LinkShareStart, TheFirstLineOfTheHostFindsTheRunsSecret) {
  std::uint16_t port = 0;
  const int listener = loopback_listener(port);
  env["MYRTLEWAVE_LINK_APP_PORT"] = std::to_string(port);
  std::ofstream(script) << "#!/bin/sh\necho '[host] no code yet: waiting for the app'\nwhile read line; do :; done\n";
  on_err = [&](std::string_view line) {
    if (line.starts_with("[link] host pid=")) (void)connection_waits(listener, 5s);
  };
  start_link_share(*share);
  ASSERT_TRUE(connection_waits(listener, 5s));
  const int peer = ::accept(listener, nullptr, nullptr);
  const std::string first = read_line(peer);
  EXPECT_EQ(first.size(), 64u);
  EXPECT_EQ(first, Access::secret(*share));
  EXPECT_EQ(state(), LinkShareState(share_state::WaitingForPicture{}));
  stop_link_share(*share, std::nullopt);
  ::close(peer);
  ::close(listener);
}

TEST_F(LinkShareStart, HostEndIsFoundByTheTick) {
  std::ofstream(script) << "#!/bin/sh\necho 'bind: address already in use'\n";
  start_link_share(*share);
  ASSERT_TRUE(wait_for([&] { return !lines().empty(); }));
  ASSERT_TRUE(wait_for([&] {
    tick_link_share(*share);
    return std::holds_alternative<share_state::Failed>(state());
  }));
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::PortBusy}));
}

TEST_F(LinkShareStart, StartFailuresLeaveTheReason) {
  local = [] { return std::vector<std::string>{"169.254.0.9", "127.0.0.1"}; };
  start_link_share(*share);
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::NoNetwork}));
  EXPECT_EQ(Access::config(*share).signal_url, "ws://127.0.0.1:1");  // this attempt's settings
  EXPECT_THAT(errs(), ::testing::Contains("[link] cannot share: no-network"));

  find_host = [] { return std::optional<std::filesystem::path>(); };
  start_link_share(*share);  // accepted from Failed
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::MissingHost}));

  find_host = [this] { return std::optional(root_ / "missing"); };
  local = [] { return std::vector<std::string>{"10.0.0.2"}; };
  start_link_share(*share);
  EXPECT_EQ(state(), LinkShareState(share_state::Failed{ShareFailure::Start}));
  EXPECT_THAT(errs(), ::testing::Contains(HasSubstr("[link] could not start the host: ")));
}

}  // namespace
}  // namespace mw::app
