// Keep-awake: the user's wish to block idle sleep, applied by the main loop's tick on its own
// thread (the execution state is per thread) and dropped by itself when the battery runs low.
#pragma once

#include <atomic>
#include <optional>

#include "mw/app/main_loop.hpp"

namespace mw::app {

// Below this battery percentage (on battery power) keep-awake lets go by itself.
inline constexpr int kKeepAwakeMinBatteryPercent = 20;

// The user wants idle sleep blocked; written by the console, the tray and the tick.
extern std::atomic<bool> keep_awake_requested;
// Whether the main loop's thread holds the system-required state; written by the tick only.
extern std::atomic<bool> keep_awake_applied;

// The console command: `state`, or the opposite of the current wish; returns the new wish.
bool switch_keep_awake(std::optional<bool> state);

// Tick step: release on low battery, then bring the thread's execution state in line.
void apply_keep_awake(const LoopOutput& output);

}  // namespace mw::app
