#include "features/input.hpp"

#include <fmt/format.h>

#include "mw/base/clock.hpp"
#include "mw/os/windows.hpp"
#include "mw/win/environment.hpp"

namespace mw::app {

std::string direction_trace_line(std::uint64_t count, float dx, double old_x, double old_y, double new_x,
                                 double new_y) {
  return fmt::format("  [dir] n={} in.dx={:+.5f} cursor_dx={:+.1f} cursor_dy={:+.1f} at=({:.0f},{:.0f})", count,
                     dx, new_x - old_x, new_y - old_y, new_x, new_y);
}

void InputFeature::start(AppContext& app) {
  if (!app.options.no_input) engine.emplace();
  direction_trace = win::get_environment_variable("MYRTLEWAVE_E2E_TRACKPAD_DIR") == std::optional<std::string>("1");
}

void InputFeature::on(AppContext& app, const net::event::Touch& e, bool locked) {
  if (locked || !engine) return;
  if (direction_trace && e.touch.phase == protocol::TouchPhase::Move) {
    const double old_x = engine->cursor_x, old_y = engine->cursor_y;
    input::apply_touch_event(*engine, e.touch);
    if (direction_count % 12 == 0)
      app.output.out(direction_trace_line(direction_count, e.touch.dx, old_x, old_y, engine->cursor_x, engine->cursor_y));
    ++direction_count;
    return;
  }
  input::apply_touch_event(*engine, e.touch);
}

void InputFeature::on(AppContext&, const net::event::Key& e, bool locked) {
  if (locked || !engine) return;
  input::send_key_actions(*engine, e.key);
}

void InputFeature::on(AppContext& app, const net::event::ScreenInput& e, bool locked, const MirrorController& mirror) {
  const protocol::ScreenInput& in = e.input;
  using protocol::ScreenInputAction;
  if (in.action == ScreenInputAction::PressElement || in.action == ScreenInputAction::ChooseOption) return;
  if (!engine || locked) return;
  const auto [window, changes] = mirror_snapshot(mirror);
  (void)changes;
  if (window) {
    // Input that lands in another window than the one the phone sees is worse than none.
    if (auto focused = os::focus_window(*window); !focused) {
      app.output.err(fmt::format("  {}", focused.error()));
      return;
    }
  }
  const auto frame = mirror_geometry(mirror);
  if (!frame) return;
  input::apply_screen_input(*engine, in, frame->x, frame->y, frame->width, frame->height, window);
  mark_screen_input();
}

void InputFeature::release_held_input() {
  if (engine) input::release_all_input(*engine);
}

}  // namespace mw::app
