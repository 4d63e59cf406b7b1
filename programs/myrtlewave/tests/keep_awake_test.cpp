#include "mw/app/keep_awake.hpp"

#include <gtest/gtest.h>

#include "fake_network.hpp"
#include "mw/app/language.hpp"
#include "mw/win/power.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

using win::es_continuous;
using win::es_system_required;

class KeepAwake : public ::testing::Test {
 protected:
  void SetUp() override {
    set_chinese_ui(false);
    keep_awake_requested = false;
    keep_awake_applied = false;
    (void)take_notices();
    loop.network = phone.handle;
    loop.status = phone.handle.status;
    loop.diagnosis = phone.handle.diagnostics;
    loop.output = {[this](std::string_view s) { out.emplace_back(s); },
                   [this](std::string_view s) { err.emplace_back(s); }};
  }
  void TearDown() override {
    keep_awake_requested = false;
    keep_awake_applied = false;
    (void)take_notices();
  }
  static void power(std::uint8_t ac, std::uint8_t flag, std::uint8_t percent) {
    win::SYSTEM_POWER_STATUS s;
    s.ACLineStatus = ac;
    s.BatteryFlag = flag;
    s.BatteryLifePercent = percent;
    win::testing::set_power_status(s);
  }
  void clear_output() {
    out.clear();
    err.clear();
  }

  win::testing::ScopedReset script;
  testing::FakeNetwork phone;
  MainLoop loop;
  std::vector<std::string> out, err;
};

TEST_F(KeepAwake, LowBatteryReleasesOnlyOnBatteryWithAKnownLevelBelowTwenty) {
  struct Case {
    std::uint8_t ac, flag, percent;
    bool released;
  };
  const Case cases[] = {
      {0, 2, 19, true},     {0, 4, 0, true},      {0, 2, 20, false},  {1, 2, 5, false},
      {0, 128, 0, false},   {0, 255, 0, false},   {0, 2, 255, false}, {255, 2, 5, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << "ac " << int(c.ac) << " flag " << int(c.flag) << " at "
                                      << int(c.percent));
    keep_awake_requested = true;
    keep_awake_applied = true;
    power(c.ac, c.flag, c.percent);
    clear_output();
    (void)take_notices();
    apply_keep_awake(loop.output);
    EXPECT_EQ(keep_awake_requested.load(), !c.released);
    if (c.released) {
      EXPECT_EQ(err, std::vector<std::string>{
                         "[keep-awake] auto-released: battery below 20% (idle sleep allowed again)"});
      EXPECT_EQ(out, std::vector<std::string>{"  [keep-awake] off (idle sleep allowed)"});
      EXPECT_FALSE(keep_awake_applied.load());
    } else {
      EXPECT_TRUE(err.empty());
      EXPECT_TRUE(out.empty());
    }
    EXPECT_EQ(take_notices().size(), c.released ? 1u : 0u);
  }
}

TEST_F(KeepAwake, TickAppliesTheWishAndShowsTheReleaseBalloonInTheSameTick) {
  power(1, 1, 90);
  handle_console_line(loop, "keep-awake");
  run_tick(loop);
  run_tick(loop);  // nothing changed: no second call, no second line
  EXPECT_EQ(win::testing::execution_state_calls(),
            std::vector<win::EXECUTION_STATE>{es_continuous | es_system_required});
  EXPECT_EQ(out, (std::vector<std::string>{"  Keep awake: on", "  [keep-awake] on (idle sleep blocked)"}));

  set_chinese_ui(true);
  power(0, 2, 19);
  run_tick(loop);
  set_chinese_ui(false);
  EXPECT_EQ(win::testing::last_execution_state(), es_continuous);
  const auto balloon = loop.ui.copy().pending_balloon;
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->first, "Myrtlewave");
  EXPECT_EQ(balloon->second, "已自动停止保持唤醒：电量低于 20%，恢复自动休眠");
  EXPECT_EQ(err.size(), 1u);

  clear_output();
  run_tick(loop);
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(win::testing::execution_state_calls().size(), 2u);
}

TEST_F(KeepAwake, FailedExecutionStateIsRetriedNextTick) {
  power(1, 128, 255);
  keep_awake_requested = true;
  win::testing::fail_call("set_thread_execution_state", 87, 2);
  for (int i = 0; i < 3; ++i) apply_keep_awake(loop.output);
  EXPECT_EQ(err, std::vector<std::string>(2, "[keep-awake] SetThreadExecutionState failed"));
  EXPECT_EQ(out, std::vector<std::string>{"  [keep-awake] on (idle sleep blocked)"});
  EXPECT_TRUE(keep_awake_applied.load());
  EXPECT_EQ(win::testing::execution_state_calls().size(), 3u);
}

TEST_F(KeepAwake, FailedPowerReadDoesNotRelease) {
  keep_awake_requested = true;
  keep_awake_applied = true;
  win::testing::fail_call("get_system_power_status", 5);
  apply_keep_awake(loop.output);
  EXPECT_TRUE(keep_awake_requested.load());
  EXPECT_TRUE(err.empty());
}

TEST_F(KeepAwake, ConsoleCommandSetsOrTogglesTheWish) {
  handle_console_line(loop, "keep-awake on");
  handle_console_line(loop, "keepawake on");
  handle_console_line(loop, "keep-awake");
  set_chinese_ui(true);
  handle_console_line(loop, "keep-awake");
  set_chinese_ui(false);
  EXPECT_TRUE(keep_awake_requested.load());
  EXPECT_EQ(out, (std::vector<std::string>{"  Keep awake: on", "  Keep awake: on", "  Keep awake: off",
                                           "  保持唤醒： 开"}));
  EXPECT_TRUE(win::testing::execution_state_calls().empty());  // only the tick applies it
}

}  // namespace
}  // namespace mw::app
