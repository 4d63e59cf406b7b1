#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "mw/input/engine.hpp"
#include "mw/input/test/recorded_input.hpp"

namespace mw::input {
namespace {

using namespace test;
using protocol::ScreenInput;
using protocol::ScreenInputAction;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

constexpr win::DWORD kAbs = 0xC000;

ScreenInput in(ScreenInputAction a, float u = 0.5f, float v = 0.5f, std::uint8_t mods = 0) {
  ScreenInput s;
  s.action = a;
  s.u = u;
  s.v = v;
  s.modifiers = mods;
  return s;
}

class Screen : public ::testing::Test {
 protected:
  void SetUp() override { wt::set_monitors({{{0, 0, 1920, 1080}, 96}}); }
  std::vector<wt::SentInput> apply(const ScreenInput& s, std::optional<std::string> id = "w1") {
    const auto before = wt::send_input_calls().size();
    // The target: left 100, top 50, 800 × 600.
    apply_screen_input(engine, s, 100, 50, 800, 600, id);
    return inputs_since(before);
  }
  wt::SimulatedMachine machine;
  InputEngine engine;
};

TEST_F(Screen, ClicksDragsAndModifiers) {
  auto dbl = in(ScreenInputAction::Click, 0.5f, 0.25f, 1);
  dbl.click_count = 2;
  const win::LONG x = 17075, y = 12147;  // (500, 200)
  EXPECT_THAT(apply(dbl), ElementsAre(K(0x10), M(kAbs | 1, x, y), M(kAbs | 2, x, y), M(4), M(kAbs | 2, x, y), M(4),
                                      K(0x10, true)));
  const struct {
    std::int64_t count;
    std::size_t inputs;
  } counts[] = {{5, 7}, {0, 3}, {-1, 3}, {3, 7}};
  for (const auto& c : counts) {
    auto click = in(ScreenInputAction::Click);
    click.click_count = c.count;
    EXPECT_EQ(apply(click).size(), c.inputs) << c.count;
  }
  // Fractions outside 0..1 clamp: u −0.5 is the left edge, 7 is left + width.
  EXPECT_THAT(apply(in(ScreenInputAction::Move, -0.5f, 0.0f)), ElementsAre(M(kAbs | 1, 3415, 3036)));
  EXPECT_THAT(apply(in(ScreenInputAction::DragStart, 7.0f, 0.5f)),
              ElementsAre(M(kAbs | 1, 30735, 21257), M(kAbs | 2, 30735, 21257)));
  EXPECT_THAT(apply(in(ScreenInputAction::DragMove, 1.0f, 0.5f)), ElementsAre(M(kAbs | 1, 30735, 21257)));
  EXPECT_THAT(apply(in(ScreenInputAction::DragEnd, 1.0f, 0.5f)), ElementsAre(M(kAbs | 1, 30735, 21257), M(4)));
  EXPECT_THAT(apply(in(ScreenInputAction::RightClick, 0.5f, 0.25f)),
              ElementsAre(M(kAbs | 1, x, y), M(kAbs | 8, x, y), M(0x10)));
  EXPECT_THAT(apply(in(ScreenInputAction::PressElement, 0.5f, 0.5f, 2 | 4)),
              ElementsAre(K(0x11), K(0x12), K(0x12, true), K(0x11, true)));
  EXPECT_THAT(apply(in(ScreenInputAction::ChooseOption)), IsEmpty());
}

TEST_F(Screen, ScrollCentresThePointerOnlyWhenItMust) {
  auto scroll = in(ScreenInputAction::Scroll);
  scroll.dy = 0.1f;  // 0.1 × 600 × 1.2 = 72: waits in the remainder
  const auto centre = M(kAbs | 1, 17075, 350 * 65535 / 1079);  // (500, 350)

  wt::place_cursor({150, 100});  // inside, but nothing placed on this target yet
  EXPECT_THAT(apply(scroll), ElementsAre(centre));
  EXPECT_THAT(apply(scroll), ElementsAre(M(0x800, 0, 0, -120)));  // 144 in all: one notch
  wt::place_cursor({150, 100});
  EXPECT_THAT(apply(scroll), IsEmpty());  // still inside the target: left where the user put it
  wt::place_cursor({20, 20});
  EXPECT_THAT(apply(scroll), ElementsAre(centre, M(0x800, 0, 0, -120)));
  // A new target: re-centred even with the pointer inside it.
  EXPECT_THAT(apply(scroll, "w2"), ElementsAre(centre, M(0x800, 0, 0, -120)));  // 48 + 72 pending

  // After a click on the same target with the pointer still inside: no extra move.
  auto fresh = InputEngine{};
  std::swap(engine, fresh);
  (void)apply(in(ScreenInputAction::Click));
  EXPECT_THAT(apply(scroll), IsEmpty());
  // A target without area re-centres on every scroll (72 was pending: the first brings a notch).
  const auto before = wt::send_input_calls().size();
  apply_screen_input(engine, scroll, 100, 50, 0, 600, "w1");
  apply_screen_input(engine, scroll, 100, 50, 0, 600, "w1");
  EXPECT_THAT(inputs_since(before), ElementsAre(M(kAbs | 1, 3415, 21257), M(0x800, 0, 0, -120), M(kAbs | 1, 3415, 21257)));
}

TEST_F(Screen, ReleaseEndsAnOpenDragAtThePointer) {
  (void)apply(in(ScreenInputAction::DragStart, 0.5f, 0.5f));
  engine.held_keys = {0x10};
  bool drag_open = true;
  const auto before = wt::send_input_calls().size();
  release_screen_control(engine, drag_open);
  // The pointer lies at (500, 350) of the 1920 × 1080 screen: the drag ends there.
  EXPECT_THAT(inputs_since(before), ElementsAre(M(kAbs | 1, 17075, 21257), M(4), K(0x10, true)));
  EXPECT_FALSE(drag_open);
  EXPECT_FALSE(engine.screen_target.has_value());
}

}  // namespace
}  // namespace mw::input
