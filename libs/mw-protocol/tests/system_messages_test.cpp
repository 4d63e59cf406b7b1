#include "mw/protocol/system_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::frame_body;

TEST(SystemMessages, EncodersWriteExactBodies) {
  EXPECT_EQ(frame_body(encode_notification({"Mail", "New mail", "", "Hi\nthere", std::nullopt}),
                       FrameKind::Notification),
            R"({"app":"Mail","title":"New mail","subtitle":"","body":"Hi\nthere"})");
  EXPECT_EQ(frame_body(encode_notification({"Chat", "", "", "", "Team — chat"}),
                       FrameKind::Notification),
            R"({"app":"Chat","title":"","subtitle":"","body":"","windowTitle":"Team — chat"})");

  EXPECT_EQ(frame_body(encode_command_result({"r7", CommandStatus::NoWindow, std::nullopt}),
                       FrameKind::CommandResult),
            R"({"requestId":"r7","status":"noWindow"})");
  EXPECT_EQ(frame_body(encode_command_result({"r8", CommandStatus::AppNotRunning, "gone"}),
                       FrameKind::CommandResult),
            R"({"requestId":"r8","status":"appNotRunning","detail":"gone"})");
}

TEST(SystemMessages, EveryCommandTextDecodes) {
  const std::pair<const char*, SystemCommandKind> texts[] = {
      {"volumeUp", SystemCommandKind::VolumeUp},
      {"volumeDown", SystemCommandKind::VolumeDown},
      {"volumeMute", SystemCommandKind::VolumeMute},
      {"brightnessUp", SystemCommandKind::BrightnessUp},
      {"brightnessDown", SystemCommandKind::BrightnessDown},
      {"mediaPlayPause", SystemCommandKind::MediaPlayPause},
      {"mediaNext", SystemCommandKind::MediaNext},
      {"mediaPrevious", SystemCommandKind::MediaPrevious},
      {"launchApp", SystemCommandKind::LaunchApp},
      {"openURL", SystemCommandKind::OpenUrl},
      {"showDesktop", SystemCommandKind::ShowDesktop},
      {"lookUp", SystemCommandKind::LookUp},
      {"notificationCenter", SystemCommandKind::NotificationCenter},
  };
  for (const auto& [text, kind] : texts) {
    const std::string body = std::string(R"({"command":")") + text + "\"}";
    auto command = decode_text(decode_system_command, body);
    ASSERT_TRUE(command.has_value()) << body << ": " << command.error().text();
    EXPECT_EQ(*command, (SystemCommand{kind, std::nullopt, std::nullopt})) << body;
  }
}

TEST(SystemMessages, SystemCommandDecoding) {
  auto launch = decode_text(decode_system_command,
                            R"({"command":"launchApp","argument":"notepad","requestId":null})");
  ASSERT_TRUE(launch.has_value()) << launch.error().text();
  EXPECT_EQ(*launch, (SystemCommand{SystemCommandKind::LaunchApp, "notepad", std::nullopt}));

  auto object_form = decode_text(decode_system_command,
                                 R"({"command":{"showDesktop":null},"requestId":"r1"})");
  ASSERT_TRUE(object_form.has_value()) << object_form.error().text();
  EXPECT_EQ(*object_form, (SystemCommand{SystemCommandKind::ShowDesktop, std::nullopt, "r1"}));

  struct Case {
    const char* body;
    const char* error;
  };
  const Case failing[] = {
      {R"({"command":"VolumeUp"})", "unknown variant `VolumeUp`"},
      {R"({"command":"openUrl"})", "unknown variant `openUrl`"},
      {R"({"command":"reboot"})", "unknown variant `reboot`"},
      {R"({"argument":"x"})", "missing field `command`"},
      {R"({"command":null})", ""},
  };
  for (const auto& c : failing) {
    auto result = decode_text(decode_system_command, c.body);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().text();
  }
}

TEST(SystemMessages, NotificationAndResultDecoding) {
  auto only_app = decode_text(decode_notification, R"({"app":"Mail","windowTitle":null})");
  ASSERT_TRUE(only_app.has_value()) << only_app.error().text();
  EXPECT_EQ(*only_app, (Notification{"Mail", "", "", "", std::nullopt}));

  auto failed = decode_text(decode_command_result,
                            R"({"requestId":"r2","status":"failed","detail":null})");
  ASSERT_TRUE(failed.has_value()) << failed.error().text();
  EXPECT_EQ(*failed, (CommandResult{"r2", CommandStatus::Failed, std::nullopt}));

  const std::pair<const char*, const char*> failing[] = {
      {R"({"title":"t"})", "missing field `app`"},
      {R"({"app":"Mail","body":null})", ""},
  };
  for (const auto& [body, error] : failing) {
    auto result = decode_text(decode_notification, body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error().text();
  }
  const std::pair<const char*, const char*> failing_results[] = {
      {R"({"requestId":"r","status":"done"})", "unknown variant `done`"},
      {R"({"status":"ok"})", "missing field `requestId`"},
  };
  for (const auto& [body, error] : failing_results) {
    auto result = decode_text(decode_command_result, body);
    ASSERT_FALSE(result.has_value()) << body;
    EXPECT_NE(result.error().message.find(error), std::string::npos) << result.error().text();
  }
}

TEST(SystemMessages, EncodedRecordsDecodeBackUnchanged) {
  const Notification notification{"A\x01", "t", "s", "b", "w"};
  EXPECT_EQ(decode_text(decode_notification,
                        frame_body(encode_notification(notification), FrameKind::Notification)),
            notification);
  for (auto status : {CommandStatus::Ok, CommandStatus::AppNotRunning, CommandStatus::NoPermission,
                      CommandStatus::NoWindow, CommandStatus::Cancelled, CommandStatus::Failed}) {
    const CommandResult result{"r", status, "d"};
    EXPECT_EQ(decode_text(decode_command_result,
                          frame_body(encode_command_result(result), FrameKind::CommandResult)),
              result);
  }
}

}  // namespace
}  // namespace mw::protocol
