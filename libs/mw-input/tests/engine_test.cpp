// The engine core and the trackpad: expected INPUT tables written from the normalisation rule
// (x − left) × 65535 / (width − 1) and the gesture tables, never from the code under test.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

#include "mw/input/engine.hpp"
#include "mw/input/test/recorded_input.hpp"

namespace mw::input {
namespace {

using namespace test;
using protocol::TouchEvent;
using protocol::TouchPhase;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr win::DWORD kAbs = 0xC000;

class Engine : public ::testing::Test {
 protected:
  void SetUp() override {
    wt::set_monitors({{{0, 0, 1920, 1080}, 96}});
    wt::place_cursor({500, 300});
  }
  // The engine's scroll clock, moved by the test.
  std::chrono::steady_clock::time_point clock{std::chrono::seconds(1000)};
  InputEngine make() {
    InputEngine e;
    e.now = [this] { return clock; };
    return e;
  }
  static TouchEvent touch(TouchPhase phase, float dx = 0, float dy = 0, std::uint8_t mods = 0) {
    TouchEvent t;
    t.phase = phase;
    t.dx = dx;
    t.dy = dy;
    t.modifiers = mods;
    return t;
  }
  wt::SimulatedMachine machine;
};

TEST_F(Engine, MoveNormalisesOverTheVirtualScreenOnOneAndTwoMonitors) {
  const struct {
    std::int32_t x, y;
    win::LONG dx, dy;
  } one[] = {{0, 0, 0, 0}, {960, 540, 32784, 32797}, {1919, 1079, 65535, 65535}, {5000, -7, 65535, 0},
             {std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max(), 0, 65535}};
  auto e = make();
  for (const auto& r : one) {
    const auto before = wt::send_input_calls().size();
    perform_input_action(e, action::MoveTo{r.x, r.y});
    EXPECT_THAT(inputs_since(before), ElementsAre(M(kAbs | 1, r.dx, r.dy))) << r.x << "," << r.y;
  }

  // Left monitor at -1920: the virtual screen is 3840 wide from -1920.
  wt::set_monitors({{{-1920, 0, 0, 1080}, 96}, {{0, 0, 1920, 1080}, 96}});
  const auto before = wt::send_input_calls().size();
  perform_input_action(e, action::MoveTo{0, 0});
  perform_input_action(e, action::MoveTo{-1920, 0});
  perform_input_action(e, action::MoveTo{1919, 0});
  perform_input_action(e, action::LeftDown{100, 0});
  perform_input_action(e, action::LeftUp{100, 0});  // ups carry no position
  EXPECT_THAT(inputs_since(before), ElementsAre(M(kAbs | 1, 32776, 0), M(kAbs | 1, 0, 0), M(kAbs | 1, 65535, 0),
                                                M(kAbs | 2, 34483, 0), M(4)));
}

TEST_F(Engine, WheelAndZoomPassWholeDetentsAndKeepTheRest) {
  auto e = make();
  perform_input_action(e, action::Wheel{0, 60});
  EXPECT_THAT(inputs_since(), IsEmpty());
  perform_input_action(e, action::Wheel{0, 60});
  EXPECT_EQ(e.wheel_remainder.vertical, 0.0);
  perform_input_action(e, action::Wheel{0, -130});
  EXPECT_EQ(e.wheel_remainder.vertical, -10.0);
  perform_input_action(e, action::Wheel{250, 0});
  EXPECT_EQ(e.wheel_remainder.horizontal, 10.0);
  perform_input_action(e, action::Zoom{0, 100});  // below one step: nothing at all
  perform_input_action(e, action::Zoom{0, 20});
  EXPECT_THAT(inputs_since(), ElementsAre(M(0x800, 0, 0, 120), M(0x800, 0, 0, -120), M(0x1000, 0, 0, 240),
                                          K(0x11), M(0x800, 0, 0, 120), K(0x11, true)));

  // A huge scroll saturates instead of flipping direction, and keeps only a fraction of a step.
  const auto before = wt::send_input_calls().size();
  perform_input_action(e, action::Wheel{0, -1e300});
  EXPECT_THAT(inputs_since(before), ElementsAre(M(0x800, 0, 0, -(std::numeric_limits<std::int32_t>::max() / 120) * 120)));
  EXPECT_GT(e.wheel_remainder.vertical, -120.0);
  EXPECT_LE(e.wheel_remainder.vertical, 0.0);
  perform_input_action(e, action::Wheel{0, std::numeric_limits<double>::quiet_NaN()});
  EXPECT_EQ(e.wheel_remainder.vertical, 0.0);
}

TEST_F(Engine, HoldKeysAndReleaseOrder) {
  auto e = make();
  perform_input_action(e, action::HoldKeys{{0x10}, true});
  perform_input_action(e, action::HoldKeys{{0x10}, true});
  EXPECT_THAT(e.held_keys, ElementsAre(0x10));
  perform_input_action(e, action::HoldKeys{{0x11}, true});
  e.scroll_phase_open = e.momentum_phase_open = true;
  perform_input_action(e, action::LeftDown{700, 400});
  const auto before = wt::send_input_calls().size();
  release_all_input(e);
  // The left button goes up at the pointer (placed at 700, 400 by the down), then the keys in
  // the order they went down.
  EXPECT_THAT(inputs_since(before), ElementsAre(M(4), K(0x10, true), K(0x11, true)));
  EXPECT_THAT(e.held_keys, IsEmpty());
  EXPECT_FALSE(e.scroll_phase_open || e.momentum_phase_open);
  const auto after = wt::send_input_calls().size();
  release_all_input(e);
  EXPECT_EQ(wt::send_input_calls().size(), after);
  EXPECT_THAT(modifier_vks(11), ElementsAre(0x11, 0x10));
  EXPECT_THAT(modifier_vks(0xFF), ElementsAre(0x11, 0x12, 0x10, 0x5B));
}

TEST_F(Engine, TrackpadMoveClickAndClamp) {
  auto e = make();
  // Pointer at (500, 300), H = 1080: (510.8, 278.4) → (511, 278).
  apply_touch_event(e, touch(TouchPhase::Move, 0.01f, -0.02f));
  EXPECT_THAT(inputs_since(), ElementsAre(M(kAbs | 1, 17450, 16884)));

  const struct {
    std::int64_t count;
    int clicks;
  } clicks[] = {{0, 1}, {1, 1}, {-5, 1}, {2, 2}, {3, 3}, {4, 3}, {100, 3}};
  for (const auto& c : clicks) {
    const auto before = wt::send_input_calls().size();
    auto t = touch(TouchPhase::Click);
    t.click_count = c.count;
    apply_touch_event(e, t);
    std::vector<wt::SentInput> expected;
    for (int i = 0; i < c.clicks; ++i) {
      expected.push_back(M(kAbs | 2, 17450, 16884));
      expected.push_back(M(4));
    }
    EXPECT_THAT(inputs_since(before), ElementsAreArray(expected)) << c.count;
  }

  // Far off the bottom right: stops on the last pixel, and that is what the engine keeps.
  const auto before = wt::send_input_calls().size();
  apply_touch_event(e, touch(TouchPhase::Move, 10.0f, 10.0f));
  EXPECT_THAT(inputs_since(before), ElementsAre(M(kAbs | 1, 65535, 65535)));
  EXPECT_EQ(e.cursor_x, 1919.0);
  EXPECT_EQ(e.cursor_y, 1079.0);
}

TEST_F(Engine, TrackpadButtonsDragAndModifierUpdates) {
  auto e = make();
  apply_touch_event(e, touch(TouchPhase::DragStart, 0, 0, 2));             // ctrl
  apply_touch_event(e, touch(TouchPhase::Move, 0.0f, 0.1f, 2 | 1));        // ctrl|shift: only Shift goes down
  apply_touch_event(e, touch(TouchPhase::Up));                             // none: Ctrl up, Shift up
  apply_touch_event(e, touch(TouchPhase::RightDown));
  apply_touch_event(e, touch(TouchPhase::RightUp));
  apply_touch_event(e, touch(TouchPhase::ThreeFingerTap));
  apply_touch_event(e, touch(TouchPhase::ForceClick));
  // (500, 300) → (500, 408) after the move.
  const win::LONG x = 17075, y0 = 18221, y1 = 408 * 65535 / 1079;
  EXPECT_THAT(inputs_since(),
              ElementsAre(K(0x11), M(kAbs | 2, x, y0), K(0x10), M(kAbs | 1, x, y1), K(0x11, true), K(0x10, true), M(4),
                          M(kAbs | 8, x, y1), M(0x10), M(kAbs | 0x20, x, y1), M(0x40), M(kAbs | 8, x, y1), M(0x10)));
}

TEST_F(Engine, ThreeFingerSwipes) {
  const struct {
    float dx, dy;
    std::vector<wt::SentInput> expected;
  } rows[] = {
      {0.04f, 0.049f, {}},
      {-0.3f, 0.1f, {K(0x11), K(0x5B), K(0x25), K(0x25, true), K(0x5B, true), K(0x11, true)}},
      {0.3f, -0.1f, {K(0x11), K(0x5B), K(0x27), K(0x27, true), K(0x5B, true), K(0x11, true)}},
      {0.2f, 0.2f, {K(0x5B), K(0x09), K(0x09, true), K(0x5B, true)}},
      {0.0f, -0.5f, {K(0x5B), K(0x09), K(0x09, true), K(0x5B, true)}},
  };
  auto e = make();
  for (const auto& r : rows) {
    const auto before = wt::send_input_calls().size();
    apply_touch_event(e, touch(TouchPhase::ThreeFingerSwipe, r.dx, r.dy, 1));
    EXPECT_THAT(inputs_since(before), ElementsAreArray(r.expected)) << r.dx << "," << r.dy;
  }
  EXPECT_THAT(e.touch_modifiers, IsEmpty());  // a swipe does not touch the modifier state
}

TEST_F(Engine, ScrollPhasesFollowTheClock) {
  auto e = make();
  const VirtualScreen screen{1920, 1080, 0, 0};
  std::vector<int> markers;
  const auto event = [&](TouchPhase phase, bool momentum, int later_ms) {
    clock += std::chrono::milliseconds(later_ms);
    auto t = touch(phase);
    t.momentum = momentum;
    for (const auto& a : touch_event_actions(e, t, screen))
      if (const auto* p = std::get_if<action::Phase>(&a)) markers.push_back(static_cast<int>(p->phase));
  };
  event(TouchPhase::Scroll, false, 0);
  event(TouchPhase::Scroll, false, 100);
  event(TouchPhase::Scroll, false, 200);  // closes, then opens again
  event(TouchPhase::Scroll, true, 50);    // momentum while the scroll phase stays open
  event(TouchPhase::Scroll, true, 50);
  event(TouchPhase::Scroll, false, 181);  // momentum end, then scroll end, then a new start
  event(TouchPhase::Pinch, false, 180);   // exactly 180 ms: still open
  event(TouchPhase::Pinch, false, 1000);  // a pinch closes, but does not move the time
  event(TouchPhase::Pinch, false, 1000);
  EXPECT_THAT(markers, ElementsAre(0, 1, 2, 0, 3, 4, 5, 2, 0, 2));
  clock -= std::chrono::seconds(10);      // a clock that went back counts as no time
  event(TouchPhase::Scroll, false, 0);
  event(TouchPhase::Scroll, false, 0);
  EXPECT_THAT(markers, ElementsAre(0, 1, 2, 0, 3, 4, 5, 2, 0, 2, 0, 1));
}

TEST_F(Engine, ScrollAndPinchActionsAndTheirPhaseMarkers) {
  auto e = make();
  const VirtualScreen screen{1920, 1080, 0, 0};
  auto s = touch(TouchPhase::Scroll, 0.0f, 0.1f);
  auto actions = touch_to_actions(e, s, screen);
  ASSERT_EQ(actions.size(), 2u);
  EXPECT_NEAR(std::get<action::Wheel>(actions[0]).dy, -129.6, 1e-4);
  EXPECT_EQ(actions[1], InputAction(action::Phase{ScrollPhase::ScrollStart}));
  s.momentum = true;
  actions = touch_to_actions(e, s, screen);
  EXPECT_EQ(actions[1], InputAction(action::Phase{ScrollPhase::MomentumStart}));
  actions = touch_to_actions(e, s, screen);
  EXPECT_EQ(actions[1], InputAction(action::Phase{ScrollPhase::MomentumContinue}));

  // A pinch zooms by its dx; Ctrl is held around one notch.
  const auto before = wt::send_input_calls().size();
  apply_touch_event(e, touch(TouchPhase::Pinch, 0.1f, 9.0f));
  EXPECT_THAT(inputs_since(before), ElementsAre(K(0x11), M(0x800, 0, 0, -120), K(0x11, true)));
}

TEST_F(Engine, MoveOnAScreenWithoutRoomSitsOnItsEdge) {
  auto e = make();
  e.cursor_x = 50;
  e.cursor_y = 50;
  const auto actions = touch_to_actions(e, touch(TouchPhase::Move, 0.5f, 0.5f), VirtualScreen{0, 0, -10, 20});
  EXPECT_THAT(actions, ElementsAre(InputAction(action::MoveTo{-10, 20})));
}

}  // namespace
}  // namespace mw::input
