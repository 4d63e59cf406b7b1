// Keep-awake: the user's wish to block idle sleep, applied by the tick on the platform thread
// (the execution state is per thread) and dropped by itself when the battery runs low.
#pragma once

#include <atomic>
#include <functional>
#include <optional>

#include <boost/asio/awaitable.hpp>

#include "mw/app/app_context.hpp"
#include "mw/win/power.hpp"

namespace mw::app {

// Below this battery percentage (on battery power) keep-awake lets go by itself.
inline constexpr int kKeepAwakeMinBatteryPercent = 20;

// The user wants idle sleep blocked; written by the console, the tray and the tick.
extern std::atomic<bool> keep_awake_requested;

// The console command's effect: `state`, or the opposite of the current wish; returns the new
// wish. Applying it is the tick's business.
bool switch_keep_awake(std::optional<bool> state);

struct KeepAwakeFeature {
  // Whether the platform thread holds the system-required state; written by the tick only.
  bool applied = false;

  // Console: "keep-awake [on|off]".
  void command(AppContext& app, std::optional<bool> state);
  // Tick step: release on low battery, then bring the platform thread's execution state in
  // line with the wish.
  boost::asio::awaitable<void> tick(AppContext& app);
  // Shutdown step: a held state is released (nothing is printed).
  void shut_down(AppContext& app);
};

}  // namespace mw::app
