#include "mw/app/keep_awake.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/win/power.hpp"

namespace mw::app {

std::atomic<bool> keep_awake_requested{false};
std::atomic<bool> keep_awake_applied{false};

bool switch_keep_awake(std::optional<bool> state) {
  if (state) {
    keep_awake_requested.exchange(*state);
    return *state;
  }
  // A toggle that races the tray's item must not lose either flip.
  bool current = keep_awake_requested.load();
  while (!keep_awake_requested.compare_exchange_weak(current, !current)) {
  }
  return !current;
}

namespace {

bool battery_too_low() {
  win::SYSTEM_POWER_STATUS status{};
  // A failed read says nothing about the battery; its zeroed record would look like an empty
  // battery and drop keep-awake for no reason.
  if (!win::get_system_power_status(&status)) return false;
  const bool on_battery = status.ACLineStatus == win::ac_line_offline;
  const bool has_battery = (status.BatteryFlag & win::battery_flag_no_battery) == 0;
  // 255 (unknown) is above the threshold, so an unknown level never releases.
  return on_battery && has_battery && status.BatteryLifePercent < kKeepAwakeMinBatteryPercent;
}

}  // namespace

void apply_keep_awake(const LoopOutput& output) {
  if (keep_awake_requested.load() && battery_too_low() && keep_awake_requested.exchange(false)) {
    output.err(fmt::format("[keep-awake] auto-released: battery below {}% (idle sleep allowed again)",
                           kKeepAwakeMinBatteryPercent));
    queue_notice(fmt::format(fmt::runtime(pick_text("Keep-awake auto-released: battery below {}%, idle sleep restored",
                                                    "已自动停止保持唤醒：电量低于 {}%，恢复自动休眠")),
                             kKeepAwakeMinBatteryPercent));
  }
  const bool held = keep_awake_requested.load();
  if (held == keep_awake_applied.load()) return;
  const win::EXECUTION_STATE flags =
      held ? win::es_continuous | win::es_system_required : win::es_continuous;
  if (win::set_thread_execution_state(flags) == 0) {
    output.err("[keep-awake] SetThreadExecutionState failed");
    return;  // applied stays as it was: the next tick tries again
  }
  keep_awake_applied.store(held);
  output.out(fmt::format("  [keep-awake] {} (idle sleep {})", held ? "on" : "off",
                         held ? "blocked" : "allowed"));
}

}  // namespace mw::app
