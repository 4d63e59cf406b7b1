// The focus watch and its forwarding: which reports reach the phone, what the thread publishes
// when the session changes under it, the loop's focus source closing, and the loop's heartbeat.
#include "features/focus.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "link_share_access.hpp"
#include "loop_fixture.hpp"
#include "mw/win/clock.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

class FocusForwarding : public testing::LoopTest<> {
 protected:
  void set_live(bool was_live, bool flag, std::uint64_t generation) {
    loop.connection.was_live = was_live;
    loop.connection.live_flag->store(flag);
    loop.connection.live_generation->store(generation);
  }
  std::vector<testing::SentFrame> focus_frames() {
    std::vector<testing::SentFrame> out;
    for (auto& f : testing::take_sent_frames(phone))
      if (f.kind == protocol::FrameKind::FocusState) out.push_back(std::move(f));
    return out;
  }
};

TEST_F(FocusForwarding, OnlyAReportOfTheLiveSessionReachesThePhone) {
  struct Case {
    const char* what;
    bool was_live, flag;
    std::uint64_t generation_now, report_generation;
    os::TriState state;
    const char* sent;  // the body, or nullptr: nothing sent
  };
  const Case cases[] = {
      {"in a text input", true, true, 3, 3, os::TriState::Yes, R"({"inTextInput":true,"isKnown":true})"},
      {"elsewhere", true, true, 3, 3, os::TriState::No, R"({"inTextInput":false,"isKnown":true})"},
      {"not known", true, true, 3, 3, os::TriState::Undecided, R"({"inTextInput":false,"isKnown":false})"},
      {"asked in an earlier session", true, true, 5, 3, os::TriState::Yes, nullptr},
      {"no session live", false, false, 4, 4, os::TriState::Yes, nullptr},
      {"the live flag already down", true, false, 3, 3, os::TriState::Yes, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    set_live(c.was_live, c.flag, c.generation_now);
    loop.focus.on_report(loop.app, loop.connection, FocusReport{c.report_generation, focus_state_of(c.state)});
    const auto frames = focus_frames();
    if (c.sent) {
      ASSERT_EQ(frames.size(), 1u);
      EXPECT_EQ(frames[0].json, c.sent);
    } else {
      EXPECT_TRUE(frames.empty());
    }
  }
  // The watch's empty start value is no report.
  set_live(true, true, 1);
  loop.focus.on_report(loop.app, loop.connection, std::nullopt);
  EXPECT_TRUE(focus_frames().empty());
  EXPECT_TRUE(err.empty());
}

// The thread asks while live and stamps what it publishes with the generation it read before
// asking: an answer that comes back after the session changed, or after it ended, is never
// published, and nothing is asked while no phone is live.
TEST(FocusWatch, PublishesOnlyAnswersOfTheSessionItAskedFor) {
  LiveCells live{std::make_shared<std::atomic<bool>>(true), std::make_shared<std::atomic<std::uint64_t>>(5)};
  auto channel = watch_channel<std::optional<FocusReport>>(std::nullopt);
  FocusReportSender sender = std::move(channel.first);
  FocusReports& reports = channel.second;
  std::vector<std::optional<FocusReport>> seen_when_asked;
  std::promise<void> third_asked;
  FocusWatchConfig config;
  config.period = 1ms;
  config.idle_poll = 1ms;
  config.focused_text_input_state = [&, calls = 0]() mutable {
    seen_when_asked.push_back(reports.get());
    switch (++calls) {
      case 1:
        live.generation->fetch_add(1);  // the phone reconnected while the question was out
        return os::TriState::No;
      case 2:
        return os::TriState::Yes;
      case 3:
        live.generation->fetch_add(1);  // the session ended meanwhile
        live.flag->store(false);
        third_asked.set_value();
        return os::TriState::No;
      default:
        ADD_FAILURE() << "asked while no phone is live";
        return os::TriState::Undecided;
    }
  };
  std::jthread thread(
      [&](std::stop_token stop) { run_focus_watch(std::move(stop), live, std::move(sender), std::move(config)); });
  ASSERT_EQ(third_asked.get_future().wait_for(20s), std::future_status::ready);
  thread.request_stop();
  thread.join();

  const FocusReport answer{6, {.in_text_input = true, .is_known = true}};
  EXPECT_EQ(seen_when_asked, (std::vector<std::optional<FocusReport>>{std::nullopt, std::nullopt, answer}));
  EXPECT_EQ(reports.get(), answer);
}

// A focus watch whose sending side is gone switches its source off; the loop runs on and ends
// as usual when the phone connection's status goes.
TEST_F(FocusForwarding, AClosedWatchSwitchesTheSourceOffAndTheLoopRunsOn) {
  {
    auto [sender, receiver] = watch_channel<std::optional<FocusReport>>(std::nullopt);
    loop.focus.reports = std::move(receiver);
    loop.focus.on = true;
  }
  asio::io_context io;
  auto status = asio::co_spawn(io, run_main_loop(loop), asio::use_future);
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  while (loop.focus.on && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(5ms);
  }
  EXPECT_FALSE(loop.focus.on);
  ASSERT_NE(status.wait_for(0s), std::future_status::ready) << "the loop ended with the focus source";

  phone.status.close();
  while (status.wait_for(0s) != std::future_status::ready && std::chrono::steady_clock::now() < deadline) {
    io.restart();
    io.run_for(5ms);
  }
  ASSERT_EQ(status.wait_for(0s), std::future_status::ready);
  EXPECT_EQ(status.get(), 0);
  EXPECT_FALSE(loop.focus.on);
}

class Heartbeat : public testing::LoopTest<> {
 protected:
  void TearDown() override { screen_input_recent_until = 0; }
  void set_share(LinkShareState state) { LinkShareTestAccess::set_state(*loop.share, std::move(state)); }
  std::vector<std::string> heartbeats() const {
    std::vector<std::string> lines;
    for (const auto& l : out)
      if (l.starts_with("  main alive tick=")) lines.push_back(l);
    return lines;
  }
};

TEST_F(Heartbeat, PrintsWhileMirroringAfterScreenInputOrWhileSharingAndNeverWhenIdle) {
  const std::uint64_t now = unix_micros_now() / 1000;
  struct Case {
    const char* what;
    bool mirror;
    std::uint64_t screen_input_until;
    LinkShareState share;
    bool beats;
  };
  const Case cases[] = {
      {"idle", false, 0, share_state::Idle{}, false},
      {"screen input long ago", false, now - 1, share_state::Idle{}, false},
      {"a failed share", false, 0, share_state::Failed{ShareFailure::Start}, false},
      {"mirroring", true, 0, share_state::Idle{}, true},
      {"recent screen input", false, now + 60'000, share_state::Idle{}, true},
      {"share preparing", false, 0, share_state::Preparing{}, true},
      {"share waiting for its picture", false, 0, share_state::WaitingForPicture{}, true},
      {"sharing", false, 0, share_state::Sharing{"123456"}, true},
  };
  std::uint64_t count = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    loop.mirror.with_shared([&](MirrorShared& s) { s.active = c.mirror; });
    screen_input_recent_until = c.screen_input_until;
    set_share(c.share);
    out.clear();
    testing::run_now(run_tick(loop));
    if (c.beats) {
      EXPECT_EQ(heartbeats(), std::vector<std::string>{"  main alive tick=" + std::to_string(++count)});
    } else {
      EXPECT_TRUE(heartbeats().empty());
    }
  }
}

}  // namespace
}  // namespace mw::app
