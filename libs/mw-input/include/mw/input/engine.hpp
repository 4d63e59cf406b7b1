// The input engine: the one component that moves the PC's pointer, clicks, scrolls, zooms and
// holds keys on behalf of a remote user (the phone's trackpad and keyboard, screen taps on the
// mirror, share viewers). Every gesture becomes a list of InputAction values performed in
// order through a three-call backend; the engine keeps what gestures need between events: its
// copy of the pointer, held keys, open scroll phases, the wheel and zoom fractions and the
// current screen-control target.
//
// Coordinates are virtual-desktop pixels: the rectangle of all monitors that GetSystemMetrics
// reports (left and top may be negative), read again at every use. Engines share nothing and
// each is used by one thread; nothing they do is reported upward.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mw/protocol/input_messages.hpp"
#include "mw/protocol/screen_messages.hpp"

namespace mw::input {

inline constexpr std::uint16_t kVkBack = 0x08;
inline constexpr std::uint16_t kVkTab = 0x09;
inline constexpr std::uint16_t kVkShift = 0x10;
inline constexpr std::uint16_t kVkControl = 0x11;
inline constexpr std::uint16_t kVkMenu = 0x12;
inline constexpr std::uint16_t kVkLeft = 0x25;
inline constexpr std::uint16_t kVkRight = 0x27;
inline constexpr std::uint16_t kVkLwin = 0x5B;

inline constexpr std::uint32_t kMouseMove = 0x0001;
inline constexpr std::uint32_t kMouseLeftDown = 0x0002;
inline constexpr std::uint32_t kMouseLeftUp = 0x0004;
inline constexpr std::uint32_t kMouseRightDown = 0x0008;
inline constexpr std::uint32_t kMouseRightUp = 0x0010;
inline constexpr std::uint32_t kMouseMiddleDown = 0x0020;
inline constexpr std::uint32_t kMouseMiddleUp = 0x0040;
inline constexpr std::uint32_t kMouseWheel = 0x0800;
inline constexpr std::uint32_t kMouseHWheel = 0x1000;
inline constexpr std::uint32_t kMouseVirtualDesk = 0x4000;
inline constexpr std::uint32_t kMouseAbsolute = 0x8000;

inline constexpr std::uint8_t kButtonLeft = 1;
inline constexpr std::uint8_t kButtonRight = 2;
inline constexpr std::uint8_t kButtonMiddle = 4;

struct InputBackend {
  std::function<void(std::uint16_t vk, bool down)> send_key_input;
  // x, y in virtual-desktop pixels; data goes to the mouse data field (the wheel amount).
  std::function<void(std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t data)> send_mouse_input;
  std::function<std::optional<std::pair<double, double>>()> backend_cursor_pos;
};

// The system backend: one SendInput per event, GetCursorPos for the pointer.
void send_key_input(std::uint16_t vk, bool down);
void send_mouse_input(std::uint32_t flags, std::int32_t x, std::int32_t y, std::int32_t data);
std::optional<std::pair<double, double>> backend_cursor_pos();
InputBackend system_backend();

// Scroll phase markers carried by Phase actions.
enum class ScrollPhase : std::uint8_t {
  ScrollStart = 0,
  ScrollContinue = 1,
  ScrollEnd = 2,
  MomentumStart = 3,
  MomentumContinue = 4,
  MomentumEnd = 5,
};

namespace action {
struct MoveTo { std::int32_t x, y; bool operator==(const MoveTo&) const = default; };
struct LeftDown { std::int32_t x, y; bool operator==(const LeftDown&) const = default; };
struct LeftUp { std::int32_t x, y; bool operator==(const LeftUp&) const = default; };
struct RightDown { std::int32_t x, y; bool operator==(const RightDown&) const = default; };
struct RightUp { std::int32_t x, y; bool operator==(const RightUp&) const = default; };
struct MiddleDown { std::int32_t x, y; bool operator==(const MiddleDown&) const = default; };
struct MiddleUp { std::int32_t x, y; bool operator==(const MiddleUp&) const = default; };
// Wheel units: positive dy turns the wheel forward, positive dx tilts it right.
struct Wheel { double dx, dy; bool operator==(const Wheel&) const = default; };
struct Zoom { double dx, dy; bool operator==(const Zoom&) const = default; };  // Wheel with Ctrl held
struct Phase { ScrollPhase phase; bool operator==(const Phase&) const = default; };
struct HoldKeys { std::vector<std::uint16_t> keys; bool down; bool operator==(const HoldKeys&) const = default; };
}  // namespace action

using InputAction = std::variant<action::MoveTo, action::LeftDown, action::LeftUp, action::RightDown,
                                 action::RightUp, action::MiddleDown, action::MiddleUp, action::Wheel,
                                 action::Zoom, action::Phase, action::HoldKeys>;

struct WheelRemainder {
  double vertical = 0.0;
  double horizontal = 0.0;
};

struct InputEngine {
  std::vector<std::uint16_t> touch_modifiers;  // implied by the last touch event's bits
  double cursor_x = 0.0;
  double cursor_y = 0.0;
  bool scroll_phase_open = false;
  bool momentum_phase_open = false;
  std::vector<std::uint16_t> held_keys;  // pressed and not released, in the order they went down
  std::optional<std::string> screen_target;
  std::optional<std::chrono::steady_clock::time_point> last_scroll_time;
  InputBackend backend = system_backend();
  WheelRemainder wheel_remainder;
  double wheel_step = 120.0;
  WheelRemainder zoom_remainder;
  double zoom_step = 120.0;
  bool cursor_placed = false;
  // What release_all_input must also let go: mouse buttons that a down left pressed (bits of
  // kButton*) and keys that a KeyEvent "down" left pressed, in the order they went down.
  std::uint8_t buttons_down = 0;
  std::vector<std::uint16_t> key_event_keys;
  // The monotonic clock of the scroll phases; a test replaces it.
  std::function<std::chrono::steady_clock::time_point()> now = [] { return std::chrono::steady_clock::now(); };
};

// The virtual screen as four 64-bit floats.
struct VirtualScreen {
  double width = 0.0;
  double height = 0.0;
  double left = 0.0;
  double top = 0.0;
};
VirtualScreen read_virtual_screen();

// Modifier bits to keys, always in the order Ctrl (for ctrl or cmd), Alt, Shift, Win.
std::vector<std::uint16_t> modifier_vks(std::uint8_t bits);
bool contains_u16(std::uint16_t value, const std::vector<std::uint16_t>& list);

void perform_input_action(InputEngine& engine, const InputAction& action);
// Closes open scroll phases, forgets the wheel and zoom fractions and releases held keys.
void release_all_input(InputEngine& engine);

// ---- trackpad ----
std::vector<InputAction> touch_to_actions(InputEngine& engine, const protocol::TouchEvent& event,
                                          const VirtualScreen& screen);
// Everything one event does but the swipe's direct keys: the phases a pause closed, the
// pointer read from the backend, then touch_to_actions.
std::vector<InputAction> touch_event_actions(InputEngine& engine, const protocol::TouchEvent& event,
                                             const VirtualScreen& screen);
void apply_touch_event(InputEngine& engine, const protocol::TouchEvent& event);

// ---- keys ----
namespace stroke {
struct Key { std::uint16_t vk; std::uint8_t modifiers; bool down; bool operator==(const Key&) const = default; };
struct Tap { std::uint16_t vk; std::uint8_t modifiers; bool operator==(const Tap&) const = default; };
struct Type { std::u16string units; bool operator==(const Type&) const = default; };
struct None { bool operator==(const None&) const = default; };
}  // namespace stroke
using KeyStroke = std::variant<stroke::Key, stroke::Tap, stroke::Type, stroke::None>;

// Mac virtual key code (0..126) to a Windows virtual key; nullopt without a row.
std::optional<std::uint16_t> mac_key_to_vk(std::uint32_t code);
// A US-layout character to its Mac key code and whether Shift is needed.
std::optional<std::pair<std::uint16_t, bool>> char_to_mac_key(char32_t c);
std::vector<KeyStroke> key_event_to_actions(const protocol::KeyEvent& event);
void send_key_actions(InputEngine& engine, const protocol::KeyEvent& event);

// ---- screen control ----
std::vector<InputAction> screen_input_to_actions(const protocol::ScreenInput& input, double left, double top,
                                                 double width, double height);
void apply_screen_input(InputEngine& engine, const protocol::ScreenInput& input, double left, double top,
                        double width, double height, const std::optional<std::string>& target_id);
// Ends a drag that screen input left open (a left-button up at the pointer over the whole
// virtual screen), then releases everything the engine holds.
void release_screen_control(InputEngine& engine, bool& screen_drag_open);

// Nearest integer, halves away from zero, saturated to 32 bits; not-a-number gives 0.
std::int32_t to_pixel(double v);

}  // namespace mw::input
