// The phone's trackpad, keys and screen taps through the main loop onto the simulated desktop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "mw/input/test/recorded_input.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

using namespace input::test;
using protocol::KeyAction;
using protocol::TouchPhase;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr win::DWORD kAbs = 0xC000;

class InputLoop : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    wt::set_monitors({{{0, 0, 1920, 1080}, 96}});
    wt::place_cursor({500, 300});
  }
  void start(bool no_input = false, const char* trace = nullptr) {
    loop.app.options.no_input = no_input;
    if (trace) wt::set_environment_override("MYRTLEWAVE_E2E_TRACKPAD_DIR", std::string(trace));
    loop.input.start(loop.app);
  }
  void touch(TouchPhase phase, float dx = 0, float dy = 0) {
    protocol::TouchEvent t;
    t.phase = phase;
    t.dx = dx;
    t.dy = dy;
    dispatch_network_event(loop, net::event::Touch{t});
  }
  void key(KeyAction action, std::uint16_t code) {
    protocol::KeyEvent k;
    k.action = action;
    k.keycode = code;
    dispatch_network_event(loop, net::event::Key{k});
  }
  void screen(protocol::ScreenInputAction action, float u, float v) {
    protocol::ScreenInput s;
    s.action = action;
    s.u = u;
    s.v = v;
    dispatch_network_event(loop, net::event::ScreenInput{s});
  }
};

TEST_F(InputLoop, ASessionEndingMidDragWithAKeyDownReleasesBoth) {
  start();
  handle_status_change(loop, net::status::Live{"Ann", 0, true, true});
  touch(TouchPhase::DragStart);
  key(KeyAction::Down, 56);  // Shift
  handle_status_change(loop, net::status::Looking{});
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 2, 17075, 18221), K(0x10), M(4), K(0x10, true)));
  // Nothing is held any more: the next end releases nothing.
  handle_status_change(loop, net::status::Live{"Ann", 0, true, true});
  handle_status_change(loop, net::status::Looking{});
  EXPECT_EQ(inputs_since().size(), 4u);
}

TEST_F(InputLoop, WatchOnlyAndLockedInjectNothing) {
  start(/*no_input=*/true);
  touch(TouchPhase::Click);
  key(KeyAction::Down, 0);
  EXPECT_THAT(inputs_since(), IsEmpty());
  EXPECT_EQ(loop.stats.touch_events, 1u);

  loop.app.options.no_input = false;
  loop.input.start(loop.app);
  loop.locked = true;
  touch(TouchPhase::Click);
  EXPECT_THAT(inputs_since(), IsEmpty());
}

TEST_F(InputLoop, DirectionTraceEveryTwelfthMove) {
  start(false, "1");
  for (int i = 0; i < 13; ++i) touch(TouchPhase::Move, 0.01f, -0.02f);
  // Each move adds (10.8, −21.6) to the real pointer, which lands on whole pixels; the change is
  // taken from the engine's own copy, which starts at (0, 0) and keeps the fraction.
  EXPECT_THAT(out, ElementsAre("  [dir] n=0 in.dx=+0.01000 cursor_dx=+510.8 cursor_dy=+278.4 at=(511,278)",
                               "  [dir] n=12 in.dx=+0.01000 cursor_dx=+11.0 cursor_dy=-22.0 at=(643,14)"));
}

TEST_F(InputLoop, TraceStaysOffForAnythingButOne) {
  for (const char* value : {"1 ", "true", "0"}) {
    out.clear();
    start(false, value);
    touch(TouchPhase::Move, 0.01f, 0.0f);
    EXPECT_THAT(out, IsEmpty()) << value;
  }
}

TEST_F(InputLoop, ScreenInputLandsInTheMirroredFrameOnly) {
  start();
  screen(protocol::ScreenInputAction::Click, 0.5f, 0.5f);  // nothing mirrored
  EXPECT_THAT(inputs_since(), IsEmpty());
  loop.mirror.with_shared([](MirrorShared& s) { s.rect = MirrorRect{100, 50, 800, 600}; });
  screen(protocol::ScreenInputAction::Click, 0.5f, 0.25f);
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 1, 17075, 12147), M(kAbs | 2, 17075, 12147), M(4)));
  EXPECT_GT(screen_input_recent_until.load(), 0u);  // the heartbeat shows for a while
  screen_input_recent_until.store(0);  // process-wide: later tests start without it
}

}  // namespace
}  // namespace mw::app
