#include "mw/win/power.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <thread>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

class PowerSupplyFolder : public test::StandInTest {
 protected:
  // Writes one supply: its folder name and the files in it.
  void supply(const std::string& name, const std::map<std::string, std::string>& files) {
    const auto dir = root_ / "power_supply" / name;
    std::filesystem::create_directories(dir);
    for (const auto& [file, text] : files) std::ofstream(dir / file) << text << "\n";
  }
  SYSTEM_POWER_STATUS read() {
    std::filesystem::create_directories(root_ / "power_supply");
    return power_status_from_supply_folder(root_ / "power_supply");
  }
};

TEST_F(PowerSupplyFolder, DesktopWithoutBatteryReadsAsNoBatteryUnknownPercent) {
  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  supply("hidpp_battery_0", {{"type", "Battery"}, {"scope", "Device"}, {"capacity", "3"}});
  const auto s = read();
  EXPECT_EQ(s.ACLineStatus, ac_line_online);
  EXPECT_EQ(s.BatteryFlag, battery_flag_no_battery);
  EXPECT_EQ(s.BatteryLifePercent, battery_percentage_unknown);
}

TEST_F(PowerSupplyFolder, EmptyFolderIsADesktop) {
  const auto s = read();
  EXPECT_EQ(s.BatteryFlag, battery_flag_no_battery);
  EXPECT_EQ(s.BatteryLifePercent, battery_percentage_unknown);
}

TEST_F(PowerSupplyFolder, LaptopOnBatteryAndCharging) {
  supply("AC", {{"type", "Mains"}, {"online", "0"}});
  supply("BAT0", {{"type", "Battery"}, {"capacity", "19"}, {"status", "Discharging"}});
  auto s = read();
  EXPECT_EQ(s.ACLineStatus, ac_line_offline);
  EXPECT_EQ(s.BatteryLifePercent, 19);
  EXPECT_EQ(s.BatteryFlag, battery_flag_low);

  supply("AC", {{"type", "Mains"}, {"online", "1"}});
  supply("BAT0", {{"type", "Battery"}, {"capacity", "80"}, {"status", "Charging"}});
  s = read();
  EXPECT_EQ(s.ACLineStatus, ac_line_online);
  EXPECT_EQ(s.BatteryLifePercent, 80);
  EXPECT_EQ(s.BatteryFlag, battery_flag_high | battery_flag_charging);
}

TEST_F(PowerSupplyFolder, BatteryWithoutCapacityIsUnknownNotEmpty) {
  supply("BAT0", {{"type", "Battery"}, {"capacity", "n/a"}});
  const auto s = read();
  EXPECT_EQ(s.BatteryLifePercent, battery_percentage_unknown);
  EXPECT_NE(s.BatteryFlag & battery_flag_no_battery, 0);  // 255: unknown
}

TEST(PowerStatus, ScriptedStatusAndScriptedFailure) {
  testing::SimulatedMachine machine;
  SYSTEM_POWER_STATUS wanted;
  wanted.ACLineStatus = 0;
  wanted.BatteryFlag = 2;
  wanted.BatteryLifePercent = 12;
  testing::set_power_status(wanted);
  SYSTEM_POWER_STATUS got{};
  ASSERT_TRUE(get_system_power_status(&got));
  EXPECT_EQ(got.BatteryLifePercent, 12);

  testing::fail_call("get_system_power_status", error_access_denied, 1);
  SYSTEM_POWER_STATUS untouched{};
  untouched.BatteryLifePercent = 77;
  EXPECT_FALSE(get_system_power_status(&untouched));
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(untouched.BatteryLifePercent, 77);
  EXPECT_EQ(testing::call_count("get_system_power_status"), 2u);
}

TEST(ExecutionState, RecordsCallsReturnsPreviousStateAndFailsAsScripted) {
  testing::SimulatedMachine machine;
  std::thread([] {
    EXPECT_EQ(set_thread_execution_state(es_continuous | es_system_required), es_continuous);
    testing::fail_call("set_thread_execution_state", error_invalid_parameter, 1);
    EXPECT_EQ(set_thread_execution_state(es_continuous), 0u);
    // The failed call left the held state in place.
    EXPECT_EQ(set_thread_execution_state(es_continuous), es_continuous | es_system_required);
  }).join();
  EXPECT_EQ(testing::execution_state_calls(),
            (std::vector<EXECUTION_STATE>{0x80000001, 0x80000000, 0x80000000}));
  EXPECT_EQ(testing::last_execution_state(), es_continuous);
  testing::reset();
  EXPECT_TRUE(testing::execution_state_calls().empty());
  EXPECT_EQ(testing::last_execution_state(), std::nullopt);
}

// A thread's continuous flags are its own: another thread's es_continuous does not clear them,
// and they go when the thread clears them or ends.
TEST(ExecutionState, EachThreadHoldsItsOwnFlagsUntilItClearsThemOrEnds) {
  testing::SimulatedMachine machine;
  std::promise<void> a_holds, a_may_clear;
  std::thread a([&] {
    EXPECT_EQ(set_thread_execution_state(es_continuous | es_system_required), es_continuous);
    a_holds.set_value();
    a_may_clear.get_future().wait();
    EXPECT_EQ(set_thread_execution_state(es_continuous), es_continuous | es_system_required);
  });
  a_holds.get_future().wait();
  std::thread b([] {
    EXPECT_EQ(set_thread_execution_state(es_continuous), es_continuous);  // B held nothing
    // Without es_continuous only the idle timer is reset: nothing is held afterwards.
    EXPECT_EQ(set_thread_execution_state(es_display_required), es_continuous);
  });
  const auto a_id = a.get_id(), b_id = b.get_id();
  b.join();
  EXPECT_EQ(testing::machine_execution_state(), es_system_required);
  a_may_clear.set_value();
  a.join();
  EXPECT_EQ(testing::machine_execution_state(), 0u);

  // A thread that ends without clearing releases its own flags and nobody else's.
  ASSERT_EQ(set_thread_execution_state(es_continuous | es_system_required), es_continuous);
  std::thread c([] { set_thread_execution_state(es_continuous | es_display_required); });
  const auto c_id = c.get_id();
  c.join();
  EXPECT_EQ(testing::machine_execution_state(), es_system_required);
  EXPECT_EQ(set_thread_execution_state(es_continuous), es_continuous | es_system_required);
  EXPECT_EQ(testing::machine_execution_state(), 0u);

  const auto main_id = std::this_thread::get_id();
  std::vector<std::thread::id> threads;
  for (const auto& call : testing::thread_affine_calls()) {
    EXPECT_EQ(call.call, "set_thread_execution_state");
    threads.push_back(call.thread);
  }
  EXPECT_EQ(threads, (std::vector{a_id, b_id, b_id, a_id, main_id, c_id, main_id}));
}

TEST(ExecutionState, AThreadThatOutlivesItsMachineEndsQuietly) {
  std::promise<void> holds, may_end;
  std::thread t;
  {
    testing::SimulatedMachine machine;
    t = std::thread([&] {
      set_thread_execution_state(es_continuous | es_system_required);
      holds.set_value();
      may_end.get_future().wait();
    });
    holds.get_future().wait();
  }
  may_end.set_value();
  t.join();  // its end finds the machine it held state on already gone
  EXPECT_EQ(testing::machine_execution_state(), 0u);
}

}  // namespace
}  // namespace mw::win
