// The phone's trackpad, keys and screen taps driving this PC through the loop's input engine
// (none with --no-input), the touch-direction trace for end-to-end runs, and the release of
// everything held when a session ends.
#pragma once

#include <cstdint>
#include <optional>

#include "mirror_state.hpp"
#include "mw/app/app_context.hpp"
#include "mw/input/engine.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

struct InputFeature {
  std::optional<input::InputEngine> engine;
  // MYRTLEWAVE_E2E_TRACKPAD_DIR is exactly "1": every twelfth trackpad move is traced.
  bool direction_trace = false;
  std::uint64_t direction_count = 0;

  // Start-up: the engine unless --no-input, and the trace switch.
  void start(AppContext& app);

  // Events. Nothing is injected while the session is locked or without an engine.
  void on(AppContext& app, const net::event::Touch& e, bool locked);
  void on(AppContext& app, const net::event::Key& e, bool locked);
  // Pointer input on the mirrored picture; element presses and option choices are the element
  // workers' and are not handled here.
  void on(AppContext& app, const net::event::ScreenInput& e, bool locked, const MirrorController& mirror);

  // The session ended: every held key and button goes up.
  void release_held_input();
};

// The trace line for one traced move.
std::string direction_trace_line(std::uint64_t count, float dx, double old_x, double old_y, double new_x,
                                 double new_y);

}  // namespace mw::app
