#include "mw/protocol/screen_messages.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "decode_failures.hpp"
#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::expect_decode_failures;
using testing::frame_body;

TEST(ScreenMessages, ScreenControlDecoding) {
  auto stop = decode_text(decode_screen_control, R"({"command":"stop","windowId":null})");
  ASSERT_TRUE(stop.has_value()) << stop.error().text();
  EXPECT_EQ(*stop, ScreenControl{.command = ScreenControlCommand::Stop});

  auto start = decode_text(decode_screen_control,
                           R"({"command":"start","maxPixel":1920,"page":3,"windowId":"12:345",)"
                           R"("display":{"pixelWidth":1170,"pixelHeight":2532,"pointWidth":390,)"
                           R"("pointHeight":844,"nativePixelWidth":1170,)"
                           R"("nativePixelHeight":2532}})");
  ASSERT_TRUE(start.has_value()) << start.error().text();
  EXPECT_EQ(*start, (ScreenControl{.command = ScreenControlCommand::Start,
                                   .window_id = "12:345",
                                   .max_pixel = 1920,
                                   .display = ScreenDisplaySpec{1170, 2532, 390, 844, 1170, 2532},
                                   .page = 3}));

  const std::pair<std::string_view, ScreenControlCommand> commands[] = {
      {"start", ScreenControlCommand::Start},   {"stop", ScreenControlCommand::Stop},
      {"select", ScreenControlCommand::Select}, {"follow", ScreenControlCommand::Follow},
      {"extend", ScreenControlCommand::Extend}, {"marks", ScreenControlCommand::Marks},
      {"page", ScreenControlCommand::Page},
  };
  for (const auto& [text, command] : commands) {
    const std::string body = R"({"command":")" + std::string(text) + "\"}";
    auto control = decode_text(decode_screen_control, body);
    ASSERT_TRUE(control.has_value()) << body << ": " << control.error().text();
    EXPECT_EQ(control->command, command);
  }

  const testing::FailingBody failing[] = {
      {R"({"command":"start","display":{"pixelWidth":1,"pixelHeight":1,"pointWidth":1,)"
       R"("pointHeight":1,"nativePixelWidth":1}})",
       "missing field `nativePixelHeight`"},
      {R"({"command":"restart"})", "unknown variant `restart`"},
      {R"({"command":"page","page":2.0})", ""},
      {R"({"command":"start","display":[1,2,3,4,5]})", "invalid length"},
      {R"({"windowId":"1:2"})", "missing field `command`"},
  };
  expect_decode_failures(decode_screen_control, failing);
}

TEST(ScreenMessages, ScreenInputDecoding) {
  auto click = decode_text(decode_screen_input, R"({"action":"click","u":0.5,"v":0.5})");
  ASSERT_TRUE(click.has_value()) << click.error().text();
  EXPECT_EQ(*click, (ScreenInput{.action = ScreenInputAction::Click, .u = 0.5f, .v = 0.5f}));
  EXPECT_EQ(click->click_count, 1);
  EXPECT_EQ(click->modifiers, 0);
  EXPECT_TRUE(click->name.empty() && click->option.empty() && click->identifier.empty() &&
              click->role.empty() && click->ref.empty() && click->request_id.empty());
  EXPECT_EQ(click->timestamp_micros, 0u);

  auto press = decode_text(decode_screen_input,
                           R"({"action":"pressElement","requestId":"r1","ref":"e12",)"
                           R"("role":"button","name":"OK","identifier":"okBtn","option":"",)"
                           R"("modifiers":1,"clickCount":2,"timestampMicros":9})");
  ASSERT_TRUE(press.has_value()) << press.error().text();
  EXPECT_EQ(*press, (ScreenInput{.action = ScreenInputAction::PressElement,
                                 .modifiers = 1,
                                 .click_count = 2,
                                 .name = "OK",
                                 .identifier = "okBtn",
                                 .role = "button",
                                 .ref = "e12",
                                 .request_id = "r1",
                                 .timestamp_micros = 9}));

  auto no_ref = decode_text(decode_screen_input, R"({"action":"pressElement"})");
  ASSERT_TRUE(no_ref.has_value()) << no_ref.error().text();
  EXPECT_EQ(no_ref->ref, "");

  const std::pair<std::string_view, ScreenInputAction> actions[] = {
      {"click", ScreenInputAction::Click},
      {"dragStart", ScreenInputAction::DragStart},
      {"dragMove", ScreenInputAction::DragMove},
      {"dragEnd", ScreenInputAction::DragEnd},
      {"rightClick", ScreenInputAction::RightClick},
      {"scroll", ScreenInputAction::Scroll},
      {"chooseOption", ScreenInputAction::ChooseOption},
      {"pressElement", ScreenInputAction::PressElement},
      {"move", ScreenInputAction::Move},
  };
  for (const auto& [text, action] : actions) {
    const std::string body = R"({"action":")" + std::string(text) + "\"}";
    auto input = decode_text(decode_screen_input, body);
    ASSERT_TRUE(input.has_value()) << body << ": " << input.error().text();
    EXPECT_EQ(input->action, action);
  }

  const testing::FailingBody failing[] = {
      {R"({"action":"pressElement","ref":null})", ""},
      {R"({"action":"click","name":null})", ""},
      {R"({"action":"click","requestId":7})", "invalid type"},
      {R"({"action":"tap"})", "unknown variant `tap`"},
      {R"({"action":"click","modifiers":300})", ""},
      {R"({"u":0.5})", "missing field `action`"},
  };
  expect_decode_failures(decode_screen_input, failing);
}

TEST(ScreenMessages, ScreenInfoBodies) {
  ScreenInfo info{.status = ScreenInfoStatus::Ok,
                  .origin_x = 0,
                  .origin_y = 0,
                  .width = 1920,
                  .height = 1080,
                  .pixel_width = 1280,
                  .pixel_height = 720,
                  .shows_cursor = true};
  EXPECT_EQ(frame_body(encode_screen_info(info), FrameKind::ScreenInfo),
            R"({"status":"ok","originX":0.0,"originY":0.0,"width":1920.0,"height":1080.0,)"
            R"("pixelWidth":1280,"pixelHeight":720,"showsCursor":true})");

  const ScreenInfo window{.status = ScreenInfoStatus::PermissionDenied,
                          .window_id = "4:99",
                          .app_id = "pid:4",
                          .app_name = "Notes",
                          .title = "a\tb",
                          .origin_x = -1920.5,
                          .origin_y = 1.5e-7,
                          .width = std::numeric_limits<double>::quiet_NaN(),
                          .height = 1e21,
                          .pixel_width = 1,
                          .pixel_height = 2,
                          .shows_cursor = false,
                          .input_ready = false,
                          .detail = "why"};
  EXPECT_EQ(frame_body(encode_screen_info(window), FrameKind::ScreenInfo),
            R"({"status":"permissionDenied","windowId":"4:99","appId":"pid:4","appName":"Notes",)"
            R"("title":"a\tb","originX":-1920.5,"originY":1.5e-7,"width":null,"height":1e21,)"
            R"("pixelWidth":1,"pixelHeight":2,"showsCursor":false,"inputReady":false,)"
            R"("detail":"why"})");

  for (const auto& [status, text] :
       {std::pair{ScreenInfoStatus::NoWindow, "noWindow"},
        std::pair{ScreenInfoStatus::Unavailable, "unavailable"}}) {
    info.status = status;
    EXPECT_TRUE(frame_body(encode_screen_info(info), FrameKind::ScreenInfo)
                    .starts_with(R"({"status":")" + std::string(text) + "\","));
  }
}

TEST(ScreenMessages, ScreenElementsBodies) {
  EXPECT_EQ(frame_body(encode_screen_elements({}), FrameKind::ScreenElements),
            R"({"elements":[],"page":0,"pageCount":0})");

  const ScreenElements page{
      .elements = {{.id = 1, .role = "button", .title = "OK", .x = 10, .y = 20.25,
                    .width = 30, .height = 40},
                   {.id = 2, .role = "link", .title = "", .identifier = "home", .ref = "e2",
                    .visible = false, .x = 0, .y = 0, .width = 1, .height = 1}},
      .snapshot_id = "s9",
      .page = 1,
      .page_count = 3,
      .total_count = 42};
  EXPECT_EQ(frame_body(encode_screen_elements(page), FrameKind::ScreenElements),
            R"({"elements":[)"
            R"({"id":1,"role":"button","title":"OK",)"
            R"("x":10.0,"y":20.25,"width":30.0,"height":40.0},)"
            R"({"id":2,"role":"link","title":"","identifier":"home","ref":"e2","visible":false,)"
            R"("x":0.0,"y":0.0,"width":1.0,"height":1.0}],)"
            R"("snapshotID":"s9","page":1,"pageCount":3,"totalCount":42})");
}

TEST(ScreenMessages, ResultAndFocusBodies) {
  EXPECT_EQ(frame_body(encode_screen_input_result({"r1", PressOutcome::Stale, std::nullopt}),
                       FrameKind::ScreenInputResult),
            R"({"requestId":"r1","outcome":"stale"})");
  const std::pair<PressOutcome, std::string_view> outcomes[] = {
      {PressOutcome::Pressed, "pressed"},       {PressOutcome::Stale, "stale"},
      {PressOutcome::Ambiguous, "ambiguous"},   {PressOutcome::Unreadable, "unreadable"},
      {PressOutcome::Refused, "refused"},       {PressOutcome::NoTarget, "noTarget"},
  };
  for (const auto& [outcome, text] : outcomes) {
    EXPECT_EQ(frame_body(encode_screen_input_result({"", outcome, "d"}),
                         FrameKind::ScreenInputResult),
              R"({"requestId":"","outcome":")" + std::string(text) + R"(","detail":"d"})");
  }

  EXPECT_EQ(frame_body(encode_focus_state({false, false}), FrameKind::FocusState),
            R"({"inTextInput":false,"isKnown":false})");
  EXPECT_EQ(frame_body(encode_focus_state({true, true}), FrameKind::FocusState),
            R"({"inTextInput":true,"isKnown":true})");
}

}  // namespace
}  // namespace mw::protocol
