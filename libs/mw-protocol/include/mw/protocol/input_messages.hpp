// Trackpad and keyboard messages: one TouchEvent per gesture step and one KeyEvent per key,
// phone to PC only.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

#include "mw/base/json.hpp"

namespace mw::protocol {

// Bits of the `modifiers` member of TouchEvent, KeyEvent and ScreenInput.
inline constexpr std::uint8_t kModifierShift = 1;
inline constexpr std::uint8_t kModifierCtrl = 2;
inline constexpr std::uint8_t kModifierAlt = 4;
inline constexpr std::uint8_t kModifierCmd = 8;
inline constexpr std::uint8_t kModifierWin = 16;  // the Windows logo key

enum class TouchPhase : std::uint8_t {
  Down,
  Move,
  Up,
  RightDown,
  RightUp,
  Scroll,
  Click,
  DragStart,
  Pinch,
  ThreeFingerSwipe,
  ThreeFingerTap,
  ForceClick,
};

// Kind 4: one step of a trackpad gesture.
struct TouchEvent {
  TouchPhase phase{};
  float x = 0.0f;
  float y = 0.0f;
  float dx = 0.0f;  // motion, scroll amount, magnification change or swipe direction
  float dy = 0.0f;
  std::uint8_t modifiers = 0;
  std::int64_t click_count = 1;  // kept as sent, zero and negatives included
  std::optional<bool> momentum;  // true on scroll steps of momentum scrolling
  std::uint64_t timestamp_micros = 0;
  bool operator==(const TouchEvent&) const = default;
};

enum class KeyAction : std::uint8_t { Down, Up, Text };

// Kind 5: one key event of the phone's keyboard.
struct KeyEvent {
  KeyAction action{};
  std::optional<std::uint16_t> keycode;  // Mac virtual key code
  std::optional<std::string> text;       // the characters of a Text action
  std::uint8_t modifiers = 0;
  std::uint64_t timestamp_micros = 0;
  bool operator==(const KeyEvent&) const = default;
};

std::expected<TouchEvent, mw::json::Error> decode_touch_event(
    std::span<const std::uint8_t> payload);
std::expected<KeyEvent, mw::json::Error> decode_key_event(std::span<const std::uint8_t> payload);

}  // namespace mw::protocol

template <>
struct mw::json::EnumTexts<mw::protocol::TouchPhase> {
  using E = mw::protocol::TouchPhase;
  static constexpr std::array<std::pair<E, std::string_view>, 12> items{{
      {E::Down, "down"},
      {E::Move, "move"},
      {E::Up, "up"},
      {E::RightDown, "rightDown"},
      {E::RightUp, "rightUp"},
      {E::Scroll, "scroll"},
      {E::Click, "click"},
      {E::DragStart, "dragStart"},
      {E::Pinch, "pinch"},
      {E::ThreeFingerSwipe, "threeFingerSwipe"},
      {E::ThreeFingerTap, "threeFingerTap"},
      {E::ForceClick, "forceClick"},
  }};
};

template <>
struct mw::json::EnumTexts<mw::protocol::KeyAction> {
  using E = mw::protocol::KeyAction;
  static constexpr std::array<std::pair<E, std::string_view>, 3> items{{
      {E::Down, "down"},
      {E::Up, "up"},
      {E::Text, "text"},
  }};
};

template <>
struct mw::json::Describe<mw::protocol::TouchEvent> {
  using T = mw::protocol::TouchEvent;
  static constexpr std::string_view name = "TouchEvent";
  static auto fields() {
    return std::tuple{field("phase", &T::phase),
                      field("x", &T::x, 0.0f),
                      field("y", &T::y, 0.0f),
                      field("dx", &T::dx, 0.0f),
                      field("dy", &T::dy, 0.0f),
                      field("modifiers", &T::modifiers, std::uint8_t{0}),
                      field("clickCount", &T::click_count, std::int64_t{1}),
                      field("momentum", &T::momentum),
                      field("timestampMicros", &T::timestamp_micros, std::uint64_t{0})};
  }
};

template <>
struct mw::json::Describe<mw::protocol::KeyEvent> {
  using T = mw::protocol::KeyEvent;
  static constexpr std::string_view name = "KeyEvent";
  static auto fields() {
    return std::tuple{field("action", &T::action),
                      field("keycode", &T::keycode),
                      field("text", &T::text),
                      field("modifiers", &T::modifiers, std::uint8_t{0}),
                      field("timestampMicros", &T::timestamp_micros, std::uint64_t{0})};
  }
};
