#include "mw/input/engine.hpp"

#include <algorithm>
#include <cmath>
#include <limits>

#include "mw/base/numeric.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/display.hpp"
#include "mw/win/input.hpp"

namespace mw::input {
namespace {

constexpr std::int32_t kDetent = 120;

// Whole steps out of a remainder, saturated so that × 120 stays inside 32 bits (an overflow
// would turn the wheel the other way); the remainder keeps only its part below one step.
std::int32_t take_detents(double& remainder, double step) {
  if (!std::isfinite(remainder) || !(step > 0.0)) {
    remainder = 0.0;
    return 0;
  }
  const double whole = std::trunc(remainder / step);
  remainder = std::fmod(remainder, step);
  constexpr double kLimit = std::numeric_limits<std::int32_t>::max() / kDetent;
  return static_cast<std::int32_t>(std::clamp(whole, -kLimit, kLimit)) * kDetent;
}

void send_wheels(InputEngine& engine, std::int32_t vertical, std::int32_t horizontal) {
  if (vertical != 0) engine.backend.send_mouse_input(kMouseWheel, 0, 0, vertical);
  if (horizontal != 0) engine.backend.send_mouse_input(kMouseHWheel, 0, 0, horizontal);
}

template <class A>
void mouse(InputEngine& engine, std::uint32_t flag, const A& a) {
  engine.backend.send_mouse_input(flag, a.x, a.y, 0);
}

template <class A>
void button(InputEngine& engine, std::uint32_t flag, std::uint8_t bit, bool down, const A& a) {
  if (down) engine.buttons_down |= bit;
  else engine.buttons_down &= static_cast<std::uint8_t>(~bit);
  mouse(engine, flag, a);
}

// Normalised absolute coordinate of one axis: the position clamped into [origin, origin +
// extent − 1], scaled to 0..65535 over extent − 1.
std::int32_t normalise(std::int32_t v, int origin, int extent) {
  if (extent < 2) return 0;
  std::int64_t r = std::int64_t{v} - origin;
  r = std::clamp<std::int64_t>(r, 0, extent - 1);
  return static_cast<std::int32_t>(static_cast<std::uint64_t>(r) * 65535u /
                                   static_cast<std::uint64_t>(extent - 1));
}

}  // namespace

std::int32_t to_pixel(double v) { return mw::saturating_trunc<std::int32_t>(std::round(v)); }

void send_key_input(std::uint16_t vk, bool down) {
  win::INPUT in;
  in.type = win::input_keyboard;
  in.ki.wVk = vk;
  in.ki.dwFlags = down ? 0 : win::keyeventf_keyup;
  (void)win::send_input(1, &in, sizeof(win::INPUT));
}

void send_mouse_input(std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t data) {
  win::INPUT in;
  in.type = win::input_mouse;
  constexpr std::uint32_t kPlacing = kMouseMove | kMouseLeftDown | kMouseRightDown | kMouseMiddleDown;
  if (flags & kPlacing) {
    const int w = win::get_system_metrics(win::sm_cxvirtualscreen);
    const int h = win::get_system_metrics(win::sm_cyvirtualscreen);
    const int l = win::get_system_metrics(win::sm_xvirtualscreen);
    const int t = win::get_system_metrics(win::sm_yvirtualscreen);
    in.mi.dx = normalise(x, l, w);
    in.mi.dy = normalise(y, t, h);
    flags |= kMouseAbsolute | kMouseVirtualDesk;
  }
  in.mi.mouseData = static_cast<win::DWORD>(data);
  in.mi.dwFlags = flags;
  (void)win::send_input(1, &in, sizeof(win::INPUT));
}

std::optional<std::pair<double, double>> backend_cursor_pos() {
  win::POINT p{};
  if (!win::get_cursor_pos(&p)) return std::nullopt;
  return std::pair{static_cast<double>(p.x), static_cast<double>(p.y)};
}

InputBackend system_backend() { return InputBackend{send_key_input, send_mouse_input, backend_cursor_pos}; }

VirtualScreen read_virtual_screen() {
  return VirtualScreen{static_cast<double>(win::get_system_metrics(win::sm_cxvirtualscreen)),
                       static_cast<double>(win::get_system_metrics(win::sm_cyvirtualscreen)),
                       static_cast<double>(win::get_system_metrics(win::sm_xvirtualscreen)),
                       static_cast<double>(win::get_system_metrics(win::sm_yvirtualscreen))};
}

std::vector<std::uint16_t> modifier_vks(std::uint8_t bits) {
  std::vector<std::uint16_t> keys;
  if (bits & (protocol::kModifierCtrl | protocol::kModifierCmd)) keys.push_back(kVkControl);
  if (bits & protocol::kModifierAlt) keys.push_back(kVkMenu);
  if (bits & protocol::kModifierShift) keys.push_back(kVkShift);
  if (bits & protocol::kModifierWin) keys.push_back(kVkLwin);
  return keys;
}

bool contains_u16(std::uint16_t value, const std::vector<std::uint16_t>& list) {
  return std::find(list.begin(), list.end(), value) != list.end();
}

void perform_input_action(InputEngine& engine, const InputAction& action) {
  std::visit(
      [&](const auto& a) {
        using A = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<A, action::MoveTo>) mouse(engine, kMouseMove, a);
        else if constexpr (std::is_same_v<A, action::LeftDown>) button(engine, kMouseLeftDown, kButtonLeft, true, a);
        else if constexpr (std::is_same_v<A, action::LeftUp>) button(engine, kMouseLeftUp, kButtonLeft, false, a);
        else if constexpr (std::is_same_v<A, action::RightDown>) button(engine, kMouseRightDown, kButtonRight, true, a);
        else if constexpr (std::is_same_v<A, action::RightUp>) button(engine, kMouseRightUp, kButtonRight, false, a);
        else if constexpr (std::is_same_v<A, action::MiddleDown>) button(engine, kMouseMiddleDown, kButtonMiddle, true, a);
        else if constexpr (std::is_same_v<A, action::MiddleUp>) button(engine, kMouseMiddleUp, kButtonMiddle, false, a);
        else if constexpr (std::is_same_v<A, action::Wheel>) {
          engine.wheel_remainder.vertical += a.dy;
          engine.wheel_remainder.horizontal += a.dx;
          const auto v = take_detents(engine.wheel_remainder.vertical, engine.wheel_step);
          const auto h = take_detents(engine.wheel_remainder.horizontal, engine.wheel_step);
          send_wheels(engine, v, h);
        } else if constexpr (std::is_same_v<A, action::Zoom>) {
          engine.zoom_remainder.vertical += a.dy;
          engine.zoom_remainder.horizontal += a.dx;
          const auto v = take_detents(engine.zoom_remainder.vertical, engine.zoom_step);
          const auto h = take_detents(engine.zoom_remainder.horizontal, engine.zoom_step);
          if (v == 0 && h == 0) return;
          engine.backend.send_key_input(kVkControl, true);
          send_wheels(engine, v, h);
          engine.backend.send_key_input(kVkControl, false);
        } else if constexpr (std::is_same_v<A, action::Phase>) {
          // Only marks the gesture's phase in the action list.
        } else if constexpr (std::is_same_v<A, action::HoldKeys>) {
          for (const auto key : a.keys) {
            if (a.down) {
              if (!contains_u16(key, engine.held_keys)) engine.held_keys.push_back(key);
            } else {
              std::erase(engine.held_keys, key);
            }
          }
          for (const auto key : a.keys) engine.backend.send_key_input(key, a.down);
        }
      },
      action);
}

void release_all_input(InputEngine& engine) {
  engine.wheel_remainder = {};
  engine.zoom_remainder = {};
  engine.last_scroll_time.reset();
  if (engine.momentum_phase_open) {
    engine.momentum_phase_open = false;
    perform_input_action(engine, action::Phase{ScrollPhase::MomentumEnd});
  }
  if (engine.scroll_phase_open) {
    engine.scroll_phase_open = false;
    perform_input_action(engine, action::Phase{ScrollPhase::ScrollEnd});
  }
  // Buttons first, at the pointer, so that a drag ends where it is; then the keys.
  if (engine.buttons_down != 0) {
    const auto at = engine.backend.backend_cursor_pos();
    const std::int32_t x = at ? to_pixel(at->first) : to_pixel(engine.cursor_x);
    const std::int32_t y = at ? to_pixel(at->second) : to_pixel(engine.cursor_y);
    const std::uint8_t buttons = std::exchange(engine.buttons_down, 0);
    if (buttons & kButtonLeft) engine.backend.send_mouse_input(kMouseLeftUp, x, y, 0);
    if (buttons & kButtonRight) engine.backend.send_mouse_input(kMouseRightUp, x, y, 0);
    if (buttons & kButtonMiddle) engine.backend.send_mouse_input(kMouseMiddleUp, x, y, 0);
  }
  const auto keys = std::exchange(engine.held_keys, {});
  for (const auto key : keys) engine.backend.send_key_input(key, false);
  for (const auto key : std::exchange(engine.key_event_keys, {}))
    if (!contains_u16(key, keys)) engine.backend.send_key_input(key, false);
}

}  // namespace mw::input
