#include <algorithm>
#include <cmath>

#include "mw/input/engine.hpp"
#include "mw/win/input.hpp"

namespace mw::input {
namespace {

using protocol::TouchPhase;
using namespace std::chrono_literals;

// A phase stays open while scroll events follow each other at most this far apart.
constexpr auto kPhaseGap = 180ms;

// Three fingers sideways switch virtual desktops; up or down open the task view.
void swipe(float dx, float dy) {
  const float ax = std::fabs(dx), ay = std::fabs(dy);
  if (ax < 0.05f && ay < 0.05f) return;
  if (ax > ay) {
    const std::uint16_t key = dx < 0 ? kVkLeft : kVkRight;
    for (const auto& [vk, down] : {std::pair{kVkControl, true}, {kVkLwin, true}, {key, true}, {key, false},
                                   {kVkLwin, false}, {kVkControl, false}})
      send_key_input(vk, down);
    return;
  }
  for (const auto& [vk, down] : {std::pair{kVkLwin, true}, {kVkTab, true}, {kVkTab, false}, {kVkLwin, false}})
    send_key_input(vk, down);
}

std::vector<InputAction> close_phases(InputEngine& engine) {
  std::vector<InputAction> out;
  if (engine.momentum_phase_open) {
    out.emplace_back(action::Phase{ScrollPhase::MomentumEnd});
    engine.momentum_phase_open = false;
  }
  if (engine.scroll_phase_open) {
    out.emplace_back(action::Phase{ScrollPhase::ScrollEnd});
    engine.scroll_phase_open = false;
  }
  return out;
}

}  // namespace

std::vector<InputAction> touch_to_actions(InputEngine& engine, const protocol::TouchEvent& event,
                                          const VirtualScreen& screen) {
  std::vector<InputAction> out;
  const std::int32_t cx = to_pixel(engine.cursor_x);
  const std::int32_t cy = to_pixel(engine.cursor_y);

  const auto keys = modifier_vks(event.modifiers);
  for (const auto key : keys)
    if (!contains_u16(key, engine.touch_modifiers)) out.emplace_back(action::HoldKeys{{key}, true});
  for (const auto key : engine.touch_modifiers)
    if (!contains_u16(key, keys)) out.emplace_back(action::HoldKeys{{key}, false});
  engine.touch_modifiers = keys;

  const double h = screen.height;
  switch (event.phase) {
    case TouchPhase::Move: {
      double px = engine.cursor_x + static_cast<double>(event.dx) * h;
      double py = engine.cursor_y + static_cast<double>(event.dy) * h;
      // A screen under one pixel on an axis has no room to move in: the pointer sits on its
      // left or top edge.
      px = screen.width < 1.0 ? screen.left : std::clamp(px, screen.left, screen.left + screen.width - 1.0);
      py = screen.height < 1.0 ? screen.top : std::clamp(py, screen.top, screen.top + screen.height - 1.0);
      engine.cursor_x = px;
      engine.cursor_y = py;
      out.emplace_back(action::MoveTo{to_pixel(px), to_pixel(py)});
      break;
    }
    case TouchPhase::Scroll: {
      out.emplace_back(action::Wheel{-static_cast<double>(event.dx) * h * 1.2, -static_cast<double>(event.dy) * h * 1.2});
      if (event.momentum.value_or(false)) {
        out.emplace_back(action::Phase{engine.momentum_phase_open ? ScrollPhase::MomentumContinue : ScrollPhase::MomentumStart});
        engine.momentum_phase_open = true;
      } else {
        out.emplace_back(action::Phase{engine.scroll_phase_open ? ScrollPhase::ScrollContinue : ScrollPhase::ScrollStart});
        engine.scroll_phase_open = true;
      }
      break;
    }
    case TouchPhase::Pinch:
      out.emplace_back(action::Zoom{0.0, static_cast<double>(event.dx) * (h * -1.2)});
      break;
    case TouchPhase::Click: {
      const int n = static_cast<int>(std::clamp<std::int64_t>(event.click_count, 1, 3));
      for (int i = 0; i < n; ++i) {
        out.emplace_back(action::LeftDown{cx, cy});
        out.emplace_back(action::LeftUp{cx, cy});
      }
      break;
    }
    case TouchPhase::Down:
    case TouchPhase::DragStart: out.emplace_back(action::LeftDown{cx, cy}); break;
    case TouchPhase::Up: out.emplace_back(action::LeftUp{cx, cy}); break;
    case TouchPhase::RightDown: out.emplace_back(action::RightDown{cx, cy}); break;
    case TouchPhase::RightUp: out.emplace_back(action::RightUp{cx, cy}); break;
    case TouchPhase::ThreeFingerTap:
      out.emplace_back(action::MiddleDown{cx, cy});
      out.emplace_back(action::MiddleUp{cx, cy});
      break;
    case TouchPhase::ForceClick:
      out.emplace_back(action::RightDown{cx, cy});
      out.emplace_back(action::RightUp{cx, cy});
      break;
    case TouchPhase::ThreeFingerSwipe: break;
  }
  return out;
}

std::vector<InputAction> touch_event_actions(InputEngine& engine, const protocol::TouchEvent& event,
                                             const VirtualScreen& screen) {
  std::vector<InputAction> out;
  if (event.phase == TouchPhase::Scroll || event.phase == TouchPhase::Pinch) {
    const auto now = engine.now();
    // A clock that reads earlier than the stored instant counts as no time passed.
    if (engine.last_scroll_time && now > *engine.last_scroll_time && now - *engine.last_scroll_time > kPhaseGap)
      out = close_phases(engine);
    if (event.phase == TouchPhase::Scroll) engine.last_scroll_time = now;
  }
  if (const auto at = engine.backend.backend_cursor_pos()) {
    engine.cursor_x = at->first;
    engine.cursor_y = at->second;
  }
  auto rest = touch_to_actions(engine, event, screen);
  out.insert(out.end(), std::make_move_iterator(rest.begin()), std::make_move_iterator(rest.end()));
  return out;
}

void apply_touch_event(InputEngine& engine, const protocol::TouchEvent& event) {
  if (event.phase == TouchPhase::ThreeFingerSwipe) {
    swipe(event.dx, event.dy);
    return;
  }
  for (const auto& a : touch_event_actions(engine, event, read_virtual_screen())) perform_input_action(engine, a);
}

}  // namespace mw::input
