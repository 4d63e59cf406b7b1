// The phone's desktop requests through the main loop on a small simulated desktop: what the
// phone hears back (from the loop or from a list worker), what the console shows, and what was
// done to the desktop.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "loop_fixture.hpp"
#include "mw/base/json.hpp"
#include "mw/base/text.hpp"
#include "mw/protocol/apps_messages.hpp"
#include "mw/protocol/system_messages.hpp"
#include "mw/protocol/transfer_messages.hpp"
#include "mw/protocol/wire.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace t = win::testing;
using protocol::CommandResult;
using protocol::CommandStatus;
using protocol::FrameKind;
using protocol::SystemCommandKind;

struct Frame {
  FrameKind kind;
  std::string json;
};

class Desktop : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    t::add_process({.pid = win::get_current_process_id(), .image = "C:\\mw\\myrtlewave.exe"});
    t::add_process({.pid = 10, .image = "C:\\x\\editor.exe"});
    t::add_process({.pid = 20, .image = "C:\\x\\player.exe"});
    editor_ = t::add_window({.pid = 10, .title = u"Notes"});
    t::add_window({.pid = 20, .title = u"Music"});
    t::set_foreground(editor_);
  }

  // The frames sent to the phone: at least `wanted` of them, waiting up to two seconds for
  // the workers, then whatever else has arrived.
  std::vector<Frame> frames(std::size_t wanted = 0) {
    std::vector<Frame> out;
    // Generous: a worker that draws windows is slow under the sanitizers, and the wait ends as
    // soon as the frames are there.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      for (auto& f : testing::take_sent_frames(phone)) out.push_back({f.kind, std::move(f.json)});
      if (out.size() >= wanted || std::chrono::steady_clock::now() > deadline) return out;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  // The same, ordered by kind: a worker started before the answer may still send first.
  std::vector<Frame> frames_by_kind(std::size_t wanted) {
    auto out = frames(wanted);
    std::ranges::stable_sort(out, {}, &Frame::kind);
    return out;
  }
  CommandResult result(const Frame& frame) {
    EXPECT_EQ(frame.kind, FrameKind::CommandResult);
    return json::from_string<CommandResult>(frame.json).value_or(CommandResult{});
  }
  static CommandResult answer(std::string id, bool ok) {
    return {std::move(id), ok ? CommandStatus::Ok : CommandStatus::Failed, std::nullopt};
  }
  void send(net::NetworkEvent e) { dispatch_network_event(loop, e); }

  win::HWND editor_{};
};

TEST_F(Desktop, EachListComesFromItsWorkerAndOnlyTheWindowListIsRemembered) {
  send(net::event::AppListRequested{});
  auto sent = frames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, FrameKind::AppList);
  const auto apps = json::from_string<protocol::AppList>(sent[0].json);
  ASSERT_TRUE(apps);
  ASSERT_EQ(apps->apps.size(), 2u);
  EXPECT_EQ(apps->apps[0].id, "pid:10");
  EXPECT_TRUE(apps->apps[0].icon_png);  // the phone's own request asks for icons
  EXPECT_FALSE(loop.desktop.window_list_wanted);

  send(net::event::InstalledAppsRequested{});
  sent = frames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, FrameKind::InstalledApps);

  send(net::event::WindowListRequested{});
  sent = frames(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, FrameKind::WindowList);
  EXPECT_TRUE(loop.desktop.window_list_wanted);
  EXPECT_TRUE(out.empty());
}

TEST_F(Desktop, ClipboardBothWaysCountsCharactersNotBytes) {
  send(net::event::Clipboard{{"h\u00e9llo \U0001F600"}});
  EXPECT_EQ(t::clipboard_text(), u"h\u00e9llo \U0001F600");
  send(net::event::ClipboardRequested{});
  auto sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].kind, FrameKind::ClipboardSnapshot);
  EXPECT_EQ(json::from_string<protocol::Clipboard>(sent[0].json), (protocol::Clipboard{"h\u00e9llo \U0001F600"}));

  // A busy clipboard takes nothing and says nothing; asked, an empty clipboard answers "".
  t::hold_clipboard_elsewhere(true);
  send(net::event::Clipboard{{"lost"}});
  send(net::event::ClipboardRequested{});
  sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::from_string<protocol::Clipboard>(sent[0].json), (protocol::Clipboard{""}));
  EXPECT_EQ(out, (std::vector<std::string>{"  clipboard: received 7 chars from iPhone",
                                           "  clipboard request answered (7 chars)",
                                           "  clipboard request answered (0 chars)"}));
}

TEST_F(Desktop, ThePcsClipboardGoesToThePhoneFromTheConsoleAndTheTray) {
  t::put_clipboard_text(u"h\u00e9llo \U0001F600");
  handle_console_line(loop, "clipboard");
  handle_console_line(loop, "send-clipboard on");  // a state is taken and ignored
  handle_tray_command(loop, tray::SendClipboard{});
  auto sent = frames();
  ASSERT_EQ(sent.size(), 3u);
  for (const Frame& f : sent) {
    EXPECT_EQ(f.kind, FrameKind::ClipboardSet);
    EXPECT_EQ(json::from_string<protocol::Clipboard>(f.json), (protocol::Clipboard{"h\u00e9llo \U0001F600"}));
  }
  EXPECT_EQ(out, std::vector<std::string>(3, "  → sent clipboard to iPhone (7 chars)"));

  // Empty, a picture only, or held by another program: nothing goes, whatever the language.
  out.clear();
  t::put_clipboard_text(u"");
  handle_console_line(loop, "clipboard");
  t::put_clipboard_content({{2u, {1, 2, 3}}});
  handle_tray_command(loop, tray::SendClipboard{});
  t::put_clipboard_text(u"busy");
  t::hold_clipboard_elsewhere(true);
  set_chinese_ui(true);
  handle_console_line(loop, "clipboard");
  t::hold_clipboard_elsewhere(false);
  handle_console_line(loop, "clipboard");
  set_chinese_ui(false);
  sent = frames();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(json::from_string<protocol::Clipboard>(sent[0].json), (protocol::Clipboard{"busy"}));
  EXPECT_EQ(out, (std::vector<std::string>{"  clipboard is empty or not text", "  clipboard is empty or not text",
                                           "  剪贴板为空或不是文本", "  → 剪贴板已发到 iPhone (4 字符)"}));
}

TEST_F(Desktop, TextCommandsRewriteTheSelectionUnlessLockedAndNeverAnswer) {
  t::set_focused_text_box({u"<stra\u00dfe>", 1, 7});
  send(net::event::TextCommand{protocol::TextCommandKind::Uppercase});
  EXPECT_EQ(t::focused_text_box()->text, u"<STRASSE>");
  t::set_focused_text_box({u"text", 2, 2});
  send(net::event::TextCommand{protocol::TextCommandKind::Lowercase});
  loop.locked = true;
  const std::size_t inputs = t::send_input_calls().size();
  send(net::event::TextCommand{protocol::TextCommandKind::Uppercase});
  EXPECT_EQ(t::send_input_calls().size(), inputs);
  EXPECT_EQ(out, (std::vector<std::string>{"  text command uppercase: 7 chars rewritten",
                                           "  text command: nothing selected",
                                           "  computer locked: text command ignored"}));
  EXPECT_TRUE(frames().empty());
}

TEST_F(Desktop, SystemCommandsAnswerAndExplainWhatThisComputerCannotDo) {
  struct Case {
    SystemCommandKind kind;
    std::optional<std::string> argument;
    bool ok;
    std::string line;  // "" for none
  };
  const Case cases[] = {
      {SystemCommandKind::VolumeUp, std::nullopt, true, ""},
      {SystemCommandKind::BrightnessUp, std::nullopt, false,
       "  This computer cannot do: Brightness up. Volume, the media keys and Show desktop all work."},
      {SystemCommandKind::LaunchApp, "C:\\evil.exe", false, "  Could not open: C:\\\\evil.exe"},
      {SystemCommandKind::LaunchApp, "C:\\evil.exe", false, "  Could not open: C:\\\\evil.exe"},
      {SystemCommandKind::OpenUrl, std::nullopt, false, "  Could not open: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    out.clear();
    send(net::event::SystemCommand{{c.kind, c.argument, "r"}});
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(result(sent[0]), answer("r", c.ok));
    EXPECT_EQ(out, c.line.empty() ? std::vector<std::string>{} : std::vector{c.line});
  }
  // The tray's statistics take the notes, so the desktop's lists never grow. The refusal
  // rebuilt the rows at once; failed opens show with the next rebuild, and the same failure
  // twice needs the user's attention once.
  EXPECT_TRUE(loop.desktop.refused_actions.empty() && loop.desktop.attention.empty());
  EXPECT_EQ(loop.app.ui.copy().stats_rows, (StatsRows{{"Not available here", "Brightness up"}}));
  send(net::event::SystemCommand{{SystemCommandKind::BrightnessUp, std::nullopt, std::nullopt}});
  send(net::event::RoundTrip{12});
  EXPECT_EQ(loop.app.ui.copy().stats_rows, (StatsRows{{"Needs attention", "Could not open: C:\\evil.exe"},
                                                      {"Needs attention", "Could not open: "},
                                                      {"Latency", "12 ms  ▁▁▁▁▁▁▁▁▁▁▁▁"},
                                                      {"Not available here", "Brightness up"}}));

  out.clear();
  loop.locked = true;
  const std::size_t inputs = t::send_input_calls().size();
  send(net::event::SystemCommand{{SystemCommandKind::VolumeUp, std::nullopt, "r2"}});
  EXPECT_EQ(t::send_input_calls().size(), inputs);
  EXPECT_EQ(result(frames().at(0)), answer("r2", false));
  EXPECT_EQ(out, std::vector<std::string>{"  computer locked: system command ignored"});
}

TEST_F(Desktop, ALaunchResendsTheWindowListOnceItWasAskedFor) {
  send(net::event::SystemCommand{{SystemCommandKind::OpenUrl, "https://example.com", "u"}});
  EXPECT_EQ(frames().size(), 1u);  // an opened link is no launch: only the answer
  struct Lines {
    std::mutex mutex;
    std::condition_variable written;
    std::vector<std::string> lines;
  };
  auto worker_out = std::make_shared<Lines>();
  loop.app.output.out = [worker_out](std::string_view line) {
    std::lock_guard lock(worker_out->mutex);
    worker_out->lines.emplace_back(line);
    worker_out->written.notify_all();
  };
  loop.desktop.window_list_wanted = true;
  send(net::event::SystemCommand{{SystemCommandKind::LaunchApp, "https://example.com", "l"}});
  const auto sent = frames_by_kind(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, FrameKind::WindowList);
  EXPECT_EQ(result(sent[1]), answer("l", true));
  const auto list = json::from_string<protocol::WindowList>(sent[0].json);
  ASSERT_TRUE(list);
  // The worker writes its line on its own thread just after it sent.
  std::unique_lock lock(worker_out->mutex);
  ASSERT_TRUE(worker_out->written.wait_for(lock, std::chrono::seconds(2), [&] { return !worker_out->lines.empty(); }));
  EXPECT_EQ(worker_out->lines, std::vector<std::string>{"  window list refreshed after launch (" +
                                                        std::to_string(list->windows.size()) + " windows)"});
}

TEST_F(Desktop, RefusalsReadInChinese) {
  set_chinese_ui(true);
  send(net::event::SystemCommand{{SystemCommandKind::LookUp, std::nullopt, std::nullopt}});
  send(net::event::SystemCommand{{SystemCommandKind::OpenUrl, "ftp://x", std::nullopt}});
  loop.locked = true;
  send(net::event::SystemCommand{{SystemCommandKind::VolumeUp, std::nullopt, std::nullopt}});
  send(net::event::TextCommand{protocol::TextCommandKind::Uppercase});
  set_chinese_ui(false);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  这个命令这台电脑做不到：查词。音量、媒体播放键、以及「显示桌面」都可以用。",
                     "  打不开：ftp://x", "  电脑已锁屏：系统命令未执行", "  电脑已锁屏：文本命令未执行"}));
  EXPECT_EQ(loop.stats.unavailable, std::vector<std::string>{"查词"});
  EXPECT_EQ(loop.stats.attention, std::vector<std::string>{"打不开：ftp://x"});
  EXPECT_TRUE(frames().empty());  // no request ids: no answers
}

TEST_F(Desktop, ActivateBringsTheAppForwardAndRefreshesTheAppList) {
  send(net::event::ActivateApp{{"pid:20", std::nullopt, "a1"}});
  auto sent = frames_by_kind(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, FrameKind::AppList);
  EXPECT_EQ(result(sent[1]), answer("a1", true));
  const auto apps = json::from_string<protocol::AppList>(sent[0].json);
  ASSERT_TRUE(apps);
  EXPECT_FALSE(apps->apps.at(0).icon_png);  // a refresh goes without icons
  EXPECT_NE(t::z_order().front(), editor_);

  send(net::event::ActivateApp{{"pid:99", std::nullopt, "a2"}});
  EXPECT_EQ(result(frames().at(0)), answer("a2", false));
  EXPECT_EQ(out, (std::vector<std::string>{"  app switch requested: pid:20", "  activated app pid:20",
                                           "  app switch requested: pid:99", "  app switch failed: pid:99"}));
}

TEST_F(Desktop, QuitEndsTheAppAndRefreshesTheWindowListOnlyOnceItWasAskedFor) {
  send(net::event::QuitApp{{"pid:20", true, "q1"}});
  auto sent = frames_by_kind(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].kind, FrameKind::AppList);
  EXPECT_EQ(result(sent[1]), answer("q1", true));
  EXPECT_EQ(t::exit_code_of(20), 1u);

  loop.desktop.window_list_wanted = true;
  send(net::event::QuitApp{{"pid:10", false, "q2"}});
  sent = frames_by_kind(3);
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[0].kind, FrameKind::AppList);
  EXPECT_EQ(sent[1].kind, FrameKind::WindowList);
  EXPECT_EQ(result(sent[2]), answer("q2", true));

  send(net::event::QuitApp{{"pid:20", true, "q3"}});  // already gone
  EXPECT_EQ(result(frames().at(0)), answer("q3", false));
  EXPECT_EQ(out, (std::vector<std::string>{"  quit app pid:20", "  quit app pid:10", "  app quit failed: pid:20"}));
}

TEST_F(Desktop, ALockedComputerOrNoInputRefusesSwitchingAndQuitting) {
  struct Case {
    bool locked;
    bool no_input;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {true, true,
       {"  app switch requested: pid:10", "  app switch ignored: the computer is locked",
        "  app quit ignored: the computer is locked"}},
      {false, true,
       {"  app switch requested: pid:10", "  app switch ignored (--no-input)", "  app quit ignored (--no-input)"}},
  };
  for (const Case& c : cases) {
    out.clear();
    loop.locked = c.locked;
    loop.app.options.no_input = c.no_input;
    send(net::event::ActivateApp{{"pid:10", std::nullopt, "a"}});
    send(net::event::QuitApp{{"pid:10", true, "q"}});
    const auto sent = frames();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(result(sent[0]), answer("a", false));
    EXPECT_EQ(result(sent[1]), answer("q", false));
    EXPECT_EQ(out, c.lines);
  }
  EXPECT_EQ(t::exit_code_of(10), std::nullopt);
  EXPECT_TRUE(t::desktop_calls().empty());
}

TEST_F(Desktop, PhoneTextsInConsoleLinesAreEscaped) {
  send(net::event::ActivateApp{{"pid:1\nforged", std::nullopt, std::nullopt}});
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].find('\n'), std::string::npos);
  EXPECT_EQ(out[1].find('\n'), std::string::npos);
}

}  // namespace
}  // namespace mw::app
