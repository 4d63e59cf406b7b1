// The viewer input thread: grants, refusals, targets, injected input and the exact role,
// acknowledgement and log lines it writes, on the simulated desktop with a replaced wall clock.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "features/share/link_input.hpp"
#include "mw/input/test/recorded_input.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

using namespace host_line;
using namespace input::test;
using protocol::ScreenInputAction;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr win::DWORD kAbs = 0xC000;
// The wall clock stands at 1,700,000,000 s after 1970.
constexpr std::uint64_t kNowMicros = 1'700'000'000'000'000ull;

protocol::ScreenInput screen(ScreenInputAction a, float u = 0.5f, float v = 0.5f) {
  protocol::ScreenInput in;
  in.action = a;
  in.u = u;
  in.v = v;
  in.request_id = "r1";
  return in;
}

class ViewerInput_ : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    wt::set_monitors({{{0, 0, 1920, 1080}, 96}});
    wt::use_virtual_clock(116'444'736'000'000'000ull + kNowMicros * 10);
    auto [wtx, wrx] = unbounded_channel<WriterMessage>();
    bridge.writer = std::move(wtx);
    written = std::move(wrx);
    auto [ctx, crx] = unbounded_channel<CaptureCommand>();
    capture_tx = std::move(ctx);
    capture = std::move(crx);
  }
  void share_whole_screen() {
    std::lock_guard lock(cell->lock);
    cell->area = CaptureArea{std::nullopt, 0, 0, 1920, 1080};
  }
  // Runs the thread over `messages` and a stop marker.
  void run(std::vector<HostLineMessage> messages, bool stop = true) {
    auto [tx, rx] = unbounded_channel<HostLineMessage>();
    for (auto& m : messages) tx.send(std::move(m));
    if (stop) tx.send(HostLineStop{});
    else tx.close();
    const LoopOutput output{[this](std::string_view s) { out.emplace_back(s); },
                            [this](std::string_view s) { err.emplace_back(s); }};
    std::thread t(run_link_input_thread, std::move(rx), capture_tx, bridge, cell, output);
    t.join();
  }
  // The lines written to the bridge, "\n" removed and the measured injection time as N.
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    while (auto m = written.try_recv()) {
      EXPECT_TRUE(m->line.ends_with("\n"));
      out.push_back(std::regex_replace(m->line.substr(0, m->line.size() - 1),
                                       std::regex(R"("injectedMicros":[1-9][0-9]*)"), R"("injectedMicros":N)"));
    }
    return out;
  }
  LinkBridge bridge;
  Receiver<WriterMessage> written;
  Sender<CaptureCommand> capture_tx;
  Receiver<CaptureCommand> capture;
  std::shared_ptr<CaptureAreaCell> cell = std::make_shared<CaptureAreaCell>();
  std::vector<std::string> out, err;
};

TEST_F(ViewerInput_, GrantsDecideAndEveryClickIsAnswered) {
  share_whole_screen();
  auto timed = screen(ScreenInputAction::Click);
  timed.timestamp_micros = kNowMicros - 2500;
  run({HostLine{ViewerInput{7, screen(ScreenInputAction::Click)}},    // before any grant
       HostLine{ViewerInput{7, screen(ScreenInputAction::DragStart)}},  // refused without a line
       HostLine{Grant{7, false}},
       HostLine{ViewerInput{7, screen(ScreenInputAction::Click)}},
       HostLine{Grant{7, true}},
       HostLine{ViewerInput{7, timed}},
       HostLine{ViewerInput{7, screen(ScreenInputAction::ChooseOption)}},
       HostLine{ViewerInput{8, screen(ScreenInputAction::PressElement)}},  // no line
       HostLine{ViewerInput{7, screen(ScreenInputAction::Move, 0.25f, 0.25f)}}});
  EXPECT_THAT(lines(),
              ElementsAre(R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"refused","requestId":"r1"},"viewer":7})",
                          R"({"role":{"canControl":false},"viewer":7})",
                          R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"refused","requestId":"r1"},"viewer":7})",
                          R"({"role":{"canControl":true},"viewer":7})",
                          R"({"ack":{"cursor":[960.0,540.0],"deliveredMicros":2500,"injectedMicros":N,"outcome":"pressed","requestId":"r1"},"viewer":7})",
                          R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"unmappable","requestId":"r1"},"viewer":7})"));
  // Viewer 8's element press is refused, and a refused press is not acknowledged.
  EXPECT_THAT(err, ElementsAre("[link] grant viewer=Some(7) canControl=false", "[link] grant viewer=Some(7) canControl=true"));
  // Only the granted click and the move were injected; the move is not acknowledged.
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 1, 32784, 32797), M(kAbs | 2, 32784, 32797), M(4),
                                          M(kAbs | 1, 16392, 16398)));
}

// The host may send a grant it decided before the viewer left after that viewer's release: the
// viewer that left gets no control back, and its id is not answered.
TEST_F(ViewerInput_, AGrantForAViewerThatLeftIsIgnored) {
  share_whole_screen();
  run({HostLine{Grant{7, true}}, HostLine{Release{7}}, HostLine{Grant{7, true}},
       HostLine{ViewerInput{7, screen(ScreenInputAction::Click)}}, HostLine{Grant{8, true}}});
  EXPECT_THAT(lines(),
              ElementsAre(R"({"role":{"canControl":true},"viewer":7})",
                          R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"refused","requestId":"r1"},"viewer":7})",
                          R"({"role":{"canControl":true},"viewer":8})"));
  EXPECT_THAT(err, ::testing::Contains("[link] grant for viewer Some(7) ignored: it has left"));
}

TEST_F(ViewerInput_, NoTargetYetIsStaleAndALineWithoutViewerControlsUnderItsOwnKey) {
  run({HostLine{Grant{std::nullopt, true}}, HostLine{ViewerInput{std::nullopt, screen(ScreenInputAction::RightClick)}}});
  share_whole_screen();
  protocol::KeyEvent enter;
  enter.action = protocol::KeyAction::Down;
  enter.keycode = 36;
  run({HostLine{Grant{std::nullopt, true}}, HostLine{ViewerKey{std::nullopt, enter}}, HostLine{ViewerKey{3, enter}}});
  EXPECT_THAT(lines(), ElementsAre(R"({"role":{"canControl":true}})",
                                   R"({"ack":{"deliveredMicros":-1,"injectedMicros":0,"outcome":"stale","requestId":"r1"}})",
                                   R"({"role":{"canControl":true}})"));
  // Viewer 3 has no grant: only the ungranted line's Enter went down, and the end of the thread
  // let it go.
  EXPECT_THAT(inputs_since(), ElementsAre(K(0x0D), K(0x0D, true)));
}

TEST_F(ViewerInput_, TargetsReleasesErrorsAndAShareEndingMidDrag) {
  share_whole_screen();
  const CaptureTarget app{CaptureTarget::Kind::App, "pid:9", "Editor"};
  run({HostLine{TargetChange{5, app}},
       HostLine{Release{6}},  // never granted: still releases what the engine holds
       HostLine{Grant{5, true}},
       HostLine{TargetChange{5, app}},
       HostLineError{"key is not a KeyEvent: bad\nline"},
       HostLine{ViewerInput{5, screen(ScreenInputAction::DragStart, 0.25f, 0.25f)}},
       HostLine{ViewerKey{5, protocol::KeyEvent{protocol::KeyAction::Down, 56, std::nullopt, 0, 0}}},
       HostLine{KeyFrameRequest{}}},
      /*stop=*/false);  // the queue closes: the share ended
  EXPECT_THAT(lines(), ElementsAre(R"({"role":{"canControl":false},"viewer":5})", R"({"role":{"canControl":true},"viewer":5})"));
  EXPECT_THAT(err, ElementsAre("[link] target app refused: viewer Some(5) has no control", "[link] viewer Some(6) released",
                               "[link] grant viewer=Some(5) canControl=true",
                               "[link] dropped a host line: key is not a KeyEvent: bad\\x0Aline"));
  EXPECT_EQ(capture.try_recv(), (CaptureCommand{capture_command::Target{app}}));
  // The drag ends with a button up where the pointer is, then Shift goes up.
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 1, 16392, 16398), M(kAbs | 2, 16392, 16398), K(0x10),
                                          M(kAbs | 1, 16392, 16398), M(4), K(0x10, true)));
}

TEST_F(ViewerInput_, AFailedFocusIsLoggedAndTheInputStillLands) {
  {
    std::lock_guard lock(cell->lock);
    cell->area = CaptureArea{"0:0", 100, 50, 800, 600};
  }
  run({HostLine{Grant{1, true}}, HostLine{ViewerInput{1, screen(ScreenInputAction::Click)}}});
  ASSERT_EQ(err.size(), 2u);
  EXPECT_TRUE(err[1].starts_with("[link] ")) << err[1];
  EXPECT_EQ(inputs_since().size(), 3u);
}

TEST(LinkLines, EncodersAndWallClock) {
  auto in = screen(ScreenInputAction::Click);
  in.timestamp_micros = 10;
  const auto none = [] { return std::optional<std::pair<double, double>>(); };
  const auto nan = [] { return std::optional(std::pair{std::nan(""), 2.5}); };
  EXPECT_THAT(encode_input_ack(std::nullopt, in, AckOutcome::Pressed, 12, 5, none),
              ElementsAre(R"({"ack":{"deliveredMicros":-5,"injectedMicros":12,"outcome":"pressed","requestId":"r1"}})"));
  EXPECT_THAT(encode_input_ack(0, in, AckOutcome::Pressed, 0, 10, nan),
              ElementsAre(R"({"ack":{"cursor":[null,2.5],"deliveredMicros":0,"injectedMicros":0,"outcome":"pressed","requestId":"r1"},"viewer":0})"));
  in.timestamp_micros = std::numeric_limits<std::uint64_t>::max();
  EXPECT_THAT(encode_input_ack(std::nullopt, in, AckOutcome::Stale, 0, 0, none),
              ElementsAre(R"({"ack":{"deliveredMicros":-9223372036854775808,"injectedMicros":0,"outcome":"stale","requestId":"r1"}})"));
  in.action = ScreenInputAction::Scroll;
  EXPECT_THAT(encode_input_ack(1, in, AckOutcome::Refused, 0, 0, none), IsEmpty());
  EXPECT_EQ(encode_role_answer(std::nullopt, false), R"({"role":{"canControl":false}})");

  wt::SimulatedMachine machine;
  wt::use_virtual_clock(116'444'736'000'000'000ull + 12'345'678);  // 1.2345678 s after 1970
  EXPECT_EQ(wall_clock_micros(), 1'234'567u);
  wt::use_virtual_clock(1);
  EXPECT_EQ(wall_clock_micros(), 0u);
}

}  // namespace
}  // namespace mw::app
