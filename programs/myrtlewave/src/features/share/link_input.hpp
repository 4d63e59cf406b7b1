// The viewer input thread of a screen share: per viewer whether it may control this PC, the
// input and keys of those that may, injected through the thread's own input engine into the
// shared window or screen, and the role and acknowledgement lines answered on the bridge.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>

#include "host_lines.hpp"
#include "link_bridge.hpp"
#include "mw/app/output.hpp"

namespace mw::app {

// Runs until the host-line queue closes or a stop marker arrives; what a viewer left held is
// released then when some viewer could control. Log lines go to `output.err`.
void run_link_input_thread(Receiver<HostLineMessage> host_lines, std::optional<Sender<CaptureCommand>> capture,
                           LinkBridge bridge, std::shared_ptr<CaptureAreaCell> area, LoopOutput output);

// Microseconds since 1970 from the system's precise wall clock; 0 before 1970.
std::uint64_t wall_clock_micros();

}  // namespace mw::app
