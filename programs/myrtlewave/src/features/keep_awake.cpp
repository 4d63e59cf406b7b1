// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "features/keep_awake.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"

namespace mw::app {

std::atomic<bool> keep_awake_requested{false};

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

std::string_view on_off(bool on) { return on ? pick_text("on", "开") : pick_text("off", "关"); }

}  // namespace

void KeepAwakeFeature::command(AppContext& app, std::optional<bool> state) {
  // The tick applies the new wish within a second.
  const bool on = switch_keep_awake(state);
  app.output.out(fmt::format("  {} {}", pick_text("Keep awake:", "保持唤醒："), on_off(on)));
}

boost::asio::awaitable<void> KeepAwakeFeature::tick(AppContext& app) {
  if (keep_awake_requested.load() && battery_too_low() && keep_awake_requested.exchange(false)) {
    app.output.err(fmt::format("[keep-awake] auto-released: battery below {}% (idle sleep allowed again)",
                               kKeepAwakeMinBatteryPercent));
    queue_notice(fmt::format(fmt::runtime(pick_text("Keep-awake auto-released: battery below {}%, idle sleep restored",
                                                    "已自动停止保持唤醒：电量低于 {}%，恢复自动休眠")),
                             kKeepAwakeMinBatteryPercent));
  }
  const bool held = keep_awake_requested.load();
  if (held == applied) co_return;
  const win::EXECUTION_STATE flags =
      held ? win::es_continuous | win::es_system_required : win::es_continuous;
  const win::EXECUTION_STATE previous =
      co_await app.platform.call([flags] { return win::set_thread_execution_state(flags); });
  if (previous == 0) {
    app.output.err("[keep-awake] SetThreadExecutionState failed");
    co_return;  // applied stays as it was: the next tick tries again
  }
  applied = held;
  app.output.out(fmt::format("  [keep-awake] {} (idle sleep {})", held ? "on" : "off",
                             held ? "blocked" : "allowed"));
}

void KeepAwakeFeature::shut_down(AppContext& app) {
  if (!applied) return;
  applied = false;
  app.platform.post([] { (void)win::set_thread_execution_state(win::es_continuous); });
}

}  // namespace mw::app
