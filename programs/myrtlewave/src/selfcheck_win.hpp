// The self-check panel: four cards (camera, keyboard, trackpad, microphone) that show, live,
// whether the phone's picture, keys, gestures and sound reach this PC. It redraws itself from
// the statistics the main loop last stored, five times a second, on the tray thread.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "control_layout.hpp"
#include "features/stream_stats.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/live_check.hpp"

namespace mw::app {

// The statistics as the main loop last stored them (a copy); none before the first store.
void store_status_snapshot(const StreamStats& stats);
std::optional<StreamStats> status_snapshot();

// What the cards are decided from, read at `now`.
net::LiveSignals selfcheck_summary(const StreamStats& stats, Clock::time_point now);

// The window, on the tray thread: installs the summary callback and opens the panel with its
// 200 ms timer, or raises the open one.
void show_selfcheck();
// Whether the summary callback is installed (while the panel exists).
bool selfcheck_hook_installed();

std::string selfcheck_window_title(bool chinese);
std::vector<ControlSpec> selfcheck_controls(const net::LiveCheckReport& report, bool chinese);
// Card states in slot order (0 waiting, 1 ok, anything else problem), and a static's colour.
std::array<std::uint8_t, 4> selfcheck_card_states(const net::LiveCheckReport& report);
Tone selfcheck_text_tone(int id, const std::array<std::uint8_t, 4>& states);

}  // namespace mw::app
