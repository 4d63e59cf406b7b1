#include "mw/link/adaptive_quality.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

using namespace std::chrono_literals;

AdaptSettings defaults() { return AdaptSettings{}; }  // 2 s, 5.0 %, pli 6, bad 2, recover 5, settle 2

const FrameCounts kBad{95, 5, 0};    // exactly 5.0 %: bad at the default threshold
const FrameCounts kGood{96, 4, 0};
const FrameCounts kIdle{0, 0, 0};

TEST(AdaptState, StepsDownAfterBadWindowsAndRecoversToAuto) {
  AdaptState s(defaults());
  EXPECT_EQ(s.judge(kBad), std::nullopt);
  auto down = s.judge(kBad);
  ASSERT_TRUE(down.has_value());
  EXPECT_EQ(down->tier, QualityTier::Smooth);
  EXPECT_EQ(down->reason,
            "adaptive: 5 dropped of 100 (>= 5%) or 0 keyframe requests (>= 6) for 2 window(s)");
  // Settle: even 100 % drops are not judged for two windows.
  EXPECT_EQ(s.judge({0, 50, 9}), std::nullopt);
  EXPECT_EQ(s.judge({0, 50, 9}), std::nullopt);
  EXPECT_EQ(s.settle_countdown(), 0u);
  EXPECT_EQ(s.bad_windows(), 0u);
  // From smooth there is nowhere lower to go.
  EXPECT_EQ(s.judge(kBad), std::nullopt);
  EXPECT_EQ(s.judge(kBad), std::nullopt);
  EXPECT_EQ(s.tier(), QualityTier::Smooth);
  // Idle windows decide nothing and keep the counts.
  EXPECT_EQ(s.judge(kGood), std::nullopt);
  EXPECT_EQ(s.judge(kIdle), std::nullopt);
  EXPECT_EQ(s.good_windows(), 1u);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(s.judge(kGood), std::nullopt);
  auto up = s.judge(kGood);
  ASSERT_TRUE(up.has_value());
  EXPECT_EQ(up->tier, QualityTier::Auto);
  EXPECT_EQ(up->reason,
            "adaptive: 4 dropped of 100 (>= 5%) or 0 keyframe requests (>= 6) for 2 window(s)");
  // Recovery never goes above auto.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.judge(kGood), std::nullopt);
  EXPECT_EQ(s.tier(), QualityTier::Auto);
}

TEST(AdaptState, ManualChoices) {
  AdaptState s(defaults());
  // A manual clear steps to auto after BAD bad windows, and recovery never returns it to clear.
  s.manual_reset(QualityTier::Clear);
  EXPECT_EQ(s.judge(kBad), std::nullopt);  // settle
  EXPECT_EQ(s.judge(kBad), std::nullopt);
  EXPECT_EQ(s.judge(kBad), std::nullopt);
  auto step = s.judge({10, 0, 6});  // key requests at the threshold are bad too
  ASSERT_TRUE(step.has_value());
  EXPECT_EQ(step->tier, QualityTier::Auto);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.judge(kGood), std::nullopt);
  EXPECT_EQ(s.tier(), QualityTier::Auto);

  // A manual smooth stays: recovery needs the adaptive flag.
  s.manual_reset(QualityTier::Smooth);
  EXPECT_FALSE(s.stepped_by_adaptation());
  for (int i = 0; i < 20; ++i) EXPECT_EQ(s.judge(kGood), std::nullopt);
  EXPECT_EQ(s.tier(), QualityTier::Smooth);
}

TEST(AdaptState, ZeroKeyRequestThresholdMakesEveryBusyWindowBad) {
  AdaptSettings settings = defaults();
  settings.pli = 0;
  settings.settle = 0;
  AdaptState s(settings);
  EXPECT_EQ(s.judge({100, 0, 0}), std::nullopt);
  ASSERT_TRUE(s.judge({100, 0, 0}).has_value());
  EXPECT_EQ(s.tier(), QualityTier::Smooth);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(s.judge({100, 0, 0}), std::nullopt);
  EXPECT_EQ(s.tier(), QualityTier::Smooth);
  EXPECT_EQ(s.judge(kIdle), std::nullopt);
}

TEST(WindowMeter, DifferencesNeverGoNegative) {
  WindowMeter m;
  EXPECT_EQ(m.take({10, 2, 1}), (FrameCounts{10, 2, 1}));
  EXPECT_EQ(m.take({25, 2, 4}), (FrameCounts{15, 0, 3}));
  EXPECT_EQ(m.take({5, 1, 4}), (FrameCounts{0, 0, 0}));  // a viewer left
  EXPECT_EQ(m.take({8, 1, 4}), (FrameCounts{3, 0, 0}));
}

TEST(QualityWindows, WindowsFallDueAfterEachEvaluation) {
  QualityWindows q(defaults(), 100ms);
  EXPECT_EQ(q.due(), 2100ms);
  EXPECT_FALSE(q.evaluate(2099ms, {}, QualityTier::Auto).has_value());

  auto w = q.evaluate(2150ms, {}, QualityTier::Auto);  // no viewers: a line, no decision
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->line, "[adapt] window sent=0 dropped=0 rate=0.0% pli=0 tier=auto");
  EXPECT_FALSE(w->decision.has_value());
  EXPECT_EQ(q.due(), 4150ms);  // drifts by the late evaluation

  ASSERT_TRUE(q.evaluate(4150ms, {95, 5, 0}, QualityTier::Auto).has_value());
  w = q.evaluate(6150ms, {190, 10, 0}, QualityTier::Auto);
  ASSERT_TRUE(w.has_value());
  EXPECT_EQ(w->line, "[adapt] window sent=95 dropped=5 rate=5.0% pli=0 tier=auto");
  ASSERT_TRUE(w->decision.has_value());
  EXPECT_EQ(w->decision->tier, QualityTier::Smooth);
  EXPECT_EQ(q.state().tier(), QualityTier::Smooth);
}

}  // namespace
}  // namespace mw::link
