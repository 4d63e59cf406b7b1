// The display mirror to the phone: one thread that captures a window, the desktop when a window
// gives no picture, or the extended display's ring; encodes it with H.264 and sends it as
// ScreenVideo/ScreenSps/ScreenPps frames, says what it shows in ScreenInfo messages, and keeps
// the mirrored rectangle in the shared record for the phone's screen input. The main loop
// drives it through the controller (mirror_state.hpp) on the phone's ScreenControl commands,
// tray commands and at shutdown.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include "features/preferences.hpp"
#include "mirror_state.hpp"
#include "mw/app/output.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/virtual_display/driver.hpp"

namespace mw::app {

// The encoder's targets for one pass.
struct MirrorSettings {
  std::uint32_t max_edge = 1920;
  std::uint32_t fps = 30;
  std::uint32_t bitrate = 8'000'000;
  bool operator==(const MirrorSettings&) const = default;
};
// From the stream quality (all 0: none) and the record's max edge.
MirrorSettings mirror_settings(std::uint32_t max_edge, const CameraFormat& quality);

// (Re)starts mirroring: the previous thread is stopped and joined first, so every start begins
// with a fresh encoder, a first announcement and a closed display ring.
void start_mirror_thread(MirrorController& controller, bool extended, std::uint32_t max_edge, LoopOutput output);
// Stops mirroring and removes the extended display if it was on.
void stop_mirror(MirrorController& controller);
// Pins a window (none: follow the frontmost window); the thread takes it on its next pass.
void set_mirror_target(MirrorController& controller, std::optional<std::string> window_id);
// Clears the pin and leaves the extended display, restarting on the desktop's windows.
void follow_frontmost_window(MirrorController& controller, LoopOutput output);

// Asks the driver for a monitor of `size` (none: from `max` when `use_max`, else 1920 x 1200)
// and mirrors it; the driver's failure text otherwise, after the message on standard error and
// a tray notice. A monitor that exists already (the phone turned) is removed first.
std::expected<void, std::string> extend_display(MirrorController& controller, bool use_max, std::uint32_t max,
                                                std::optional<virtual_display::MonitorSize> size, LoopOutput output);

// The loop's side of ScreenControl's start, stop, select, follow and extend.
void handle_mirror_command(MirrorController& controller, const protocol::ScreenControl& control,
                           const net::NetworkHandle& network, LoopOutput output);

// What the phone is told when the extended display cannot be had.
protocol::ScreenInfo unavailable_screen_info(std::string detail);

}  // namespace mw::app
