#include "mw/protocol/input_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "decode_failures.hpp"
#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::expect_decode_failures;

TEST(InputMessages, TouchEventDefaults) {
  auto move = decode_text(decode_touch_event, R"({"phase":"move"})");
  ASSERT_TRUE(move.has_value()) << move.error().text();
  EXPECT_EQ(*move, (TouchEvent{.phase = TouchPhase::Move,
                               .x = 0.0f,
                               .y = 0.0f,
                               .dx = 0.0f,
                               .dy = 0.0f,
                               .modifiers = 0,
                               .click_count = 1,
                               .momentum = std::nullopt,
                               .timestamp_micros = 0}));
}

TEST(InputMessages, TouchEventValues) {
  const struct {
    std::string_view body;
    TouchEvent expected;
  } cases[] = {
      {R"({"phase":"click","clickCount":2})", {.phase = TouchPhase::Click, .click_count = 2}},
      {R"({"phase":"click","clickCount":0})", {.phase = TouchPhase::Click, .click_count = 0}},
      {R"({"phase":"click","clickCount":-3})", {.phase = TouchPhase::Click, .click_count = -3}},
      {R"({"phase":"scroll","momentum":null})", {.phase = TouchPhase::Scroll}},
      {R"({"phase":"scroll","momentum":true,"dy":-2.5})",
       {.phase = TouchPhase::Scroll, .dy = -2.5f, .momentum = true}},
      {R"({"phase":"down","modifiers":17})",
       {.phase = TouchPhase::Down, .modifiers = kModifierShift | kModifierWin}},
      {R"({"phase":"up","timestampMicros":18446744073709551615})",
       {.phase = TouchPhase::Up, .timestamp_micros = UINT64_MAX}},
      {R"({"phase":"pinch","x":3,"y":1e2,"dx":0.1})",
       {.phase = TouchPhase::Pinch, .x = 3.0f, .y = 100.0f, .dx = 0.1f}},
      {R"({"phase":"up","future":{"a":[1,null,"x"]},"x":1})", {.phase = TouchPhase::Up, .x = 1.0f}},
      {R"(["move",1,2,3,4,5])", {.phase = TouchPhase::Move, .x = 1, .y = 2, .dx = 3, .dy = 4,
                                 .modifiers = 5}},
      {" {\"phase\":\"move\"} \n", {.phase = TouchPhase::Move}},
  };
  for (const auto& c : cases) {
    auto event = decode_text(decode_touch_event, c.body);
    ASSERT_TRUE(event.has_value()) << c.body << ": " << event.error().text();
    EXPECT_EQ(*event, c.expected) << c.body;
  }
}

TEST(InputMessages, EveryTouchPhaseAndKeyActionText) {
  const std::pair<std::string_view, TouchPhase> phases[] = {
      {"down", TouchPhase::Down},
      {"move", TouchPhase::Move},
      {"up", TouchPhase::Up},
      {"rightDown", TouchPhase::RightDown},
      {"rightUp", TouchPhase::RightUp},
      {"scroll", TouchPhase::Scroll},
      {"click", TouchPhase::Click},
      {"dragStart", TouchPhase::DragStart},
      {"pinch", TouchPhase::Pinch},
      {"threeFingerSwipe", TouchPhase::ThreeFingerSwipe},
      {"threeFingerTap", TouchPhase::ThreeFingerTap},
      {"forceClick", TouchPhase::ForceClick},
  };
  for (const auto& [text, phase] : phases) {
    const std::string body = R"({"phase":")" + std::string(text) + "\"}";
    auto event = decode_text(decode_touch_event, body);
    ASSERT_TRUE(event.has_value()) << body << ": " << event.error().text();
    EXPECT_EQ(event->phase, phase) << body;
  }
  const std::pair<std::string_view, KeyAction> actions[] = {
      {"down", KeyAction::Down}, {"up", KeyAction::Up}, {"text", KeyAction::Text}};
  for (const auto& [text, action] : actions) {
    const std::string body = R"({"action":")" + std::string(text) + "\"}";
    auto event = decode_text(decode_key_event, body);
    ASSERT_TRUE(event.has_value()) << body << ": " << event.error().text();
    EXPECT_EQ(event->action, action) << body;
  }
}

TEST(InputMessages, TouchEventFailures) {
  const testing::FailingBody failing[] = {
      {R"({"x":1})", "missing field `phase`"},
      {R"({"phase":"Move"})", "unknown variant `Move`"},
      {R"({"phase":"swipe"})", "unknown variant `swipe`"},
      {R"({"phase":"move","phase":"move"})", "duplicate field `phase`"},
      {R"({"phase":"move","x":null})", ""},
      {R"({"phase":"move","modifiers":256})", ""},
      {R"({"phase":"move","modifiers":-1})", ""},
      {R"({"phase":"move","modifiers":1.5})", ""},
      {R"({"phase":"move","clickCount":1.0})", ""},
      {R"({"phase":"move","timestampMicros":-1})", ""},
      {R"({"phase":"move","momentum":1})", "invalid type"},
      {R"({"phase":"move"} {})", "trailing characters"},
      {"", ""},
      {"null", ""},
  };
  expect_decode_failures(decode_touch_event, failing);
}

TEST(InputMessages, KeyEventDecoding) {
  auto text = decode_text(decode_key_event, R"({"action":"text","text":"héllo"})");
  ASSERT_TRUE(text.has_value()) << text.error().text();
  EXPECT_EQ(*text, (KeyEvent{.action = KeyAction::Text,
                             .keycode = std::nullopt,
                             .text = "héllo",
                             .modifiers = 0,
                             .timestamp_micros = 0}));

  auto key = decode_text(decode_key_event,
                         R"({"action":"down","keycode":65535,"modifiers":6,"text":null,)"
                         R"("timestampMicros":42})");
  ASSERT_TRUE(key.has_value()) << key.error().text();
  EXPECT_EQ(*key, (KeyEvent{.action = KeyAction::Down,
                            .keycode = 65535,
                            .modifiers = kModifierCtrl | kModifierAlt,
                            .timestamp_micros = 42}));

  auto null_code = decode_text(decode_key_event, R"({"action":"up","keycode":null})");
  ASSERT_TRUE(null_code.has_value()) << null_code.error().text();
  EXPECT_EQ(null_code->keycode, std::nullopt);

  const testing::FailingBody failing[] = {
      {R"({"action":"down","keycode":70000})", ""},
      {R"({"action":"down","keycode":-1})", ""},
      {R"({"action":"Down"})", "unknown variant `Down`"},
      {R"({"keycode":4})", "missing field `action`"},
      {R"({"action":"text","text":5})", "invalid type"},
      {"", ""},
      {"null", ""},
  };
  expect_decode_failures(decode_key_event, failing);
}

}  // namespace
}  // namespace mw::protocol
