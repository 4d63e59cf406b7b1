#include <algorithm>
#include <cmath>

#include "mw/input/engine.hpp"
#include "mw/win/input.hpp"

namespace mw::input {
namespace {

using protocol::ScreenInputAction;

}  // namespace

std::vector<InputAction> screen_input_to_actions(const protocol::ScreenInput& input, double left, double top,
                                                 double width, double height) {
  const double u = std::clamp(static_cast<double>(input.u), 0.0, 1.0);
  const double v = std::clamp(static_cast<double>(input.v), 0.0, 1.0);
  // A NaN fraction clamps to NaN, and to_pixel makes that 0.
  const std::int32_t x = to_pixel(left + u * width);
  const std::int32_t y = to_pixel(top + v * height);
  std::vector<InputAction> out;
  switch (input.action) {
    case ScreenInputAction::Click: {
      out.emplace_back(action::MoveTo{x, y});
      const int n = static_cast<int>(std::clamp<std::int64_t>(input.click_count, 1, 3));
      for (int i = 0; i < n; ++i) {
        out.emplace_back(action::LeftDown{x, y});
        out.emplace_back(action::LeftUp{x, y});
      }
      break;
    }
    case ScreenInputAction::DragStart:
      out.emplace_back(action::MoveTo{x, y});
      out.emplace_back(action::LeftDown{x, y});
      break;
    case ScreenInputAction::DragMove:
    case ScreenInputAction::Move: out.emplace_back(action::MoveTo{x, y}); break;
    case ScreenInputAction::DragEnd:
      out.emplace_back(action::MoveTo{x, y});
      out.emplace_back(action::LeftUp{x, y});
      break;
    case ScreenInputAction::RightClick:
      out.emplace_back(action::MoveTo{x, y});
      out.emplace_back(action::RightDown{x, y});
      out.emplace_back(action::RightUp{x, y});
      break;
    case ScreenInputAction::Scroll:
      out.emplace_back(action::Wheel{-static_cast<double>(input.dx) * height * 1.2,
                                     -static_cast<double>(input.dy) * height * 1.2});
      break;
    case ScreenInputAction::ChooseOption:
    case ScreenInputAction::PressElement: break;
  }
  return out;
}

void apply_screen_input(InputEngine& engine, const protocol::ScreenInput& input, double left, double top,
                        double width, double height, const std::optional<std::string>& target_id) {
  if (engine.screen_target != target_id) {
    engine.screen_target = target_id;
    engine.cursor_placed = false;
  }
  if (input.action == ScreenInputAction::Scroll) {
    const auto at = engine.backend.backend_cursor_pos();
    const bool inside = width > 0 && height > 0 && engine.cursor_placed && at && left <= at->first &&
                        at->first < left + width && top <= at->second && at->second < top + height;
    // The wheel turns over the target; a pointer the user left inside it stays where it is.
    if (!inside)
      engine.backend.send_mouse_input(kMouseMove, to_pixel(left + width * 0.5), to_pixel(top + height * 0.5), 0);
    engine.cursor_placed = true;
  }
  const auto actions = screen_input_to_actions(input, left, top, width, height);
  const auto m = modifier_vks(input.modifiers);
  for (const auto k : m) send_key_input(k, true);
  for (const auto& a : actions) perform_input_action(engine, a);
  for (auto it = m.rbegin(); it != m.rend(); ++it) send_key_input(*it, false);
  if (input.action != ScreenInputAction::Scroll && input.action != ScreenInputAction::ChooseOption)
    engine.cursor_placed = true;
}

void release_screen_control(InputEngine& engine, bool& screen_drag_open) {
  if (screen_drag_open) {
    screen_drag_open = false;
    const VirtualScreen s = read_virtual_screen();
    const double width = s.width < 2 ? 1.0 : s.width;
    const double height = s.height < 2 ? 1.0 : s.height;
    const auto at = engine.backend.backend_cursor_pos().value_or(std::pair{s.left, s.top});
    protocol::ScreenInput end;
    end.action = ScreenInputAction::DragEnd;
    end.u = static_cast<float>(std::clamp((at.first - s.left) / width, 0.0, 1.0));
    end.v = static_cast<float>(std::clamp((at.second - s.top) / height, 0.0, 1.0));
    end.click_count = 1;
    apply_screen_input(engine, end, s.left, s.top, width, height, std::nullopt);
  }
  release_all_input(engine);
}

}  // namespace mw::input
