#include "features/keep_awake.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>

#include "loop_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/win/power.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;
using win::es_continuous;
using win::es_system_required;

// Whether the simulated machine is held awake: some thread still holds the system-required
// state (the stand-in keeps the execution state per thread, as Windows does).
bool held() { return (win::testing::machine_execution_state() & es_system_required) != 0; }

// The threads that set the execution state.
std::set<std::thread::id> callers() {
  std::set<std::thread::id> out;
  for (const auto& c : win::testing::thread_affine_calls())
    if (c.call == "set_thread_execution_state") out.insert(c.thread);
  return out;
}

// One of the runtime's threads: alive for the whole test, as the program's are (a thread that
// ends takes its execution state with it, which would hide the fault).
struct RuntimeThread {
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
  std::thread thread{[this] { io.run(); }};
  ~RuntimeThread() {
    work.reset();
    thread.join();
  }
  void run(asio::awaitable<void> step) { asio::co_spawn(io, std::move(step), asio::use_future).get(); }
  void run(std::function<void()> job) {
    std::promise<void> done;
    asio::post(io, [&] {
      job();
      done.set_value();
    });
    done.get_future().get();
  }
};

class KeepAwake : public testing::LoopTest<> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    keep_awake_requested = false;
    (void)take_notices();
  }
  void TearDown() override {
    keep_awake_requested = false;
    (void)take_notices();
  }
  static void power(std::uint8_t ac, std::uint8_t flag, std::uint8_t percent) {
    win::SYSTEM_POWER_STATUS s;
    s.ACLineStatus = ac;
    s.BatteryFlag = flag;
    s.BatteryLifePercent = percent;
    win::testing::set_power_status(s);
  }
  void apply_keep_awake() { testing::run_now(loop.keep_awake.tick(loop.app)); }
  void tick() { testing::run_now(run_tick(loop)); }
  void clear_output() {
    out.clear();
    err.clear();
  }

  win::testing::ScopedReset script;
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
    loop.keep_awake.applied = true;
    power(c.ac, c.flag, c.percent);
    clear_output();
    (void)take_notices();
    apply_keep_awake();
    EXPECT_EQ(keep_awake_requested.load(), !c.released);
    if (c.released) {
      EXPECT_EQ(err, std::vector<std::string>{
                         "[keep-awake] auto-released: battery below 20% (idle sleep allowed again)"});
      EXPECT_EQ(out, std::vector<std::string>{"  [keep-awake] off (idle sleep allowed)"});
      EXPECT_FALSE(loop.keep_awake.applied);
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
  tick();
  tick();  // nothing changed: no second call, no second line
  EXPECT_EQ(win::testing::execution_state_calls(),
            std::vector<win::EXECUTION_STATE>{es_continuous | es_system_required});
  EXPECT_EQ(out, (std::vector<std::string>{"  Keep awake: on", "  [keep-awake] on (idle sleep blocked)"}));

  set_chinese_ui(true);
  power(0, 2, 19);
  tick();
  set_chinese_ui(false);
  EXPECT_EQ(win::testing::last_execution_state(), es_continuous);
  const auto balloon = loop.app.ui.copy().pending_balloon;
  ASSERT_TRUE(balloon);
  EXPECT_EQ(balloon->first, "Myrtlewave");
  EXPECT_EQ(balloon->second, "已自动停止保持唤醒：电量低于 20%，恢复自动休眠");
  EXPECT_EQ(err.size(), 1u);

  clear_output();
  tick();
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(win::testing::execution_state_calls().size(), 2u);
}

TEST_F(KeepAwake, FailedExecutionStateIsRetriedNextTick) {
  power(1, 128, 255);
  keep_awake_requested = true;
  win::testing::fail_call("set_thread_execution_state", 87, 2);
  for (int i = 0; i < 3; ++i) apply_keep_awake();
  EXPECT_EQ(err, std::vector<std::string>(2, "[keep-awake] SetThreadExecutionState failed"));
  EXPECT_EQ(out, std::vector<std::string>{"  [keep-awake] on (idle sleep blocked)"});
  EXPECT_TRUE(loop.keep_awake.applied);
  EXPECT_EQ(win::testing::execution_state_calls().size(), 3u);
}

TEST_F(KeepAwake, FailedPowerReadDoesNotRelease) {
  keep_awake_requested = true;
  loop.keep_awake.applied = true;
  win::testing::fail_call("get_system_power_status", 5);
  apply_keep_awake();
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

TEST_F(KeepAwake, OnAndOffFromDifferentRuntimeThreadsLeaveTheMachineReleased) {
  power(1, 1, 90);
  RuntimeThread first, second;

  handle_console_line(loop, "keep-awake on");
  first.run(run_tick(loop));
  EXPECT_TRUE(held());
  handle_console_line(loop, "keep-awake off");
  second.run(run_tick(loop));
  EXPECT_FALSE(held());

  // The shutdown lets go of a held state wherever the loop happens to run.
  handle_console_line(loop, "keep-awake on");
  first.run(run_tick(loop));
  second.run([&] { shut_down(loop, false); });
  testing::run_now(loop.app.platform.call([] {}));  // after what the shutdown posted
  EXPECT_FALSE(held());
  EXPECT_EQ(callers(), std::set<std::thread::id>{loop.app.platform.id()});
}

TEST(KeepAwakeWithoutPlatformThread, OffFromAnotherThreadLeavesTheMachineHeld) {
  win::testing::SimulatedMachine machine;
  RuntimeThread first, second;
  first.run([&] { (void)win::set_thread_execution_state(es_continuous | es_system_required); });
  second.run([&] { (void)win::set_thread_execution_state(es_continuous); });
  EXPECT_TRUE(held());
}

}  // namespace
}  // namespace mw::app
