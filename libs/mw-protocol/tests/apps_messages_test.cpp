#include "mw/protocol/apps_messages.hpp"

#include <gtest/gtest.h>

#include <string>

#include "frame_body.hpp"

namespace mw::protocol {
namespace {

using testing::decode_text;
using testing::frame_body;

TEST(AppsMessages, EncodersWriteExactBodies) {
  AppList apps{{
      {"pid:1", "Mail", -5, true, std::nullopt},
      {"pid:2", "Edit", 2, false, mw::Bytes{1, 2, 3}},
      {"pid:3", "Blank", 3, false, mw::Bytes{}},
  }};
  EXPECT_EQ(frame_body(encode_app_list(apps), FrameKind::AppList),
            R"({"apps":[{"id":"pid:1","name":"Mail","pid":-5,"isActive":true},)"
            R"({"id":"pid:2","name":"Edit","pid":2,"isActive":false,"iconPNG":"AQID"},)"
            R"({"id":"pid:3","name":"Blank","pid":3,"isActive":false,"iconPNG":""}]})");
  EXPECT_EQ(frame_body(encode_app_list({}), FrameKind::AppList), R"({"apps":[]})");

  WindowList windows{{{"7:42", "pid:7", "Edit", "a \"doc\"", false, 1280, 720, std::nullopt},
                      {"7:43", "pid:7", "Edit", "b", true, 0.5, 0, mw::Bytes{0xff}}},
                     true};
  EXPECT_EQ(frame_body(encode_window_list(windows), FrameKind::WindowList),
            R"({"windows":[{"id":"7:42","appId":"pid:7","appName":"Edit","title":"a \"doc\"",)"
            R"("isActive":false,"width":1280.0,"height":720.0},)"
            R"({"id":"7:43","appId":"pid:7","appName":"Edit","title":"b","isActive":true,)"
            R"("width":0.5,"height":0.0,"snapshotJPEG":"/w=="}],"canCapture":true})");

  InstalledApps installed{{{"calc", "Calculator", mw::Bytes{1, 2, 3}}, {"notes", "Notes", {}}}};
  EXPECT_EQ(frame_body(encode_installed_apps(installed), FrameKind::InstalledApps),
            R"({"apps":[{"id":"calc","name":"Calculator","iconPNG":"AQID"},)"
            R"({"id":"notes","name":"Notes"}]})");
}

TEST(AppsMessages, EncodedListsDecodeBackUnchanged) {
  AppList apps{{{"pid:1", "Mail", -2147483647 - 1, true, mw::Bytes{9, 8}},
                {"pid:2", "Edit", 2147483647, false, std::nullopt}}};
  auto app_frame = encode_app_list(apps);
  EXPECT_EQ(decode_text(decode_app_list, frame_body(app_frame, FrameKind::AppList)), apps);

  WindowList windows{{{"1:2", "pid:1", "Mail", "Inbox", true, 1920.25, 1080, mw::Bytes{1}}},
                     false};
  auto window_frame = encode_window_list(windows);
  EXPECT_EQ(decode_text(decode_window_list, frame_body(window_frame, FrameKind::WindowList)),
            windows);
}

TEST(AppsMessages, AppListDecoding) {
  auto with_no_icon = decode_text(
      decode_app_list,
      R"({"apps":[{"id":"pid:1","name":"A","pid":1,"isActive":false,"iconPNG":null},)"
      R"({"id":"pid:2","name":"B","pid":-2,"isActive":true}]})");
  ASSERT_TRUE(with_no_icon.has_value()) << with_no_icon.error().text();
  EXPECT_EQ(*with_no_icon, (AppList{{{"pid:1", "A", 1, false, std::nullopt},
                                     {"pid:2", "B", -2, true, std::nullopt}}}));

  // One bad element fails the whole list.
  const char* failing[] = {
      R"({"apps":[{"id":"a","name":"A","pid":1,"isActive":false,"iconPNG":"AQID"},)"
      R"({"id":"b","name":"B","pid":2,"isActive":false,"iconPNG":"not base64!"}]})",
      R"({"apps":[{"id":"a","name":"A","pid":2147483648,"isActive":false}]})",
      R"({"apps":[{"id":"a","name":"A","pid":12.5,"isActive":false}]})",
      R"({"apps":[{"name":"A","pid":1,"isActive":false}]})",
      R"({"apps":null})",
  };
  for (const char* body : failing) {
    EXPECT_FALSE(decode_text(decode_app_list, body).has_value()) << body;
  }
}

TEST(AppsMessages, WindowListDecoding) {
  auto defaults = decode_text(
      decode_window_list,
      R"({"windows":[{"id":"1:2","appId":"pid:1","appName":"A","title":"T","isActive":true}],)"
      R"("canCapture":false})");
  ASSERT_TRUE(defaults.has_value()) << defaults.error().text();
  ASSERT_EQ(defaults->windows.size(), 1u);
  EXPECT_EQ(defaults->windows[0].width, 0.0);
  EXPECT_EQ(defaults->windows[0].height, 0.0);
  EXPECT_FALSE(defaults->windows[0].snapshot_jpeg.has_value());

  struct Case {
    const char* body;
    const char* error;  // fragment of the reader's message
  };
  const Case failing[] = {
      {R"({"windows":[{"id":"1","appId":"a","appName":"A","title":"T"}],"canCapture":true})",
       "missing field `isActive`"},
      {R"({"windows":[]})", "missing field `canCapture`"},
      {R"({"windows":[{"id":"1","appId":"a","appName":"A","title":"T","isActive":true,)"
       R"("width":null}],"canCapture":true})",
       ""},
  };
  for (const auto& c : failing) {
    auto result = decode_text(decode_window_list, c.body);
    ASSERT_FALSE(result.has_value()) << c.body;
    EXPECT_NE(result.error().message.find(c.error), std::string::npos) << result.error().text();
  }
}

TEST(AppsMessages, RequestDecoding) {
  auto quit = decode_text(decode_quit_app, R"({"id":"pid:9"})");
  ASSERT_TRUE(quit.has_value()) << quit.error().text();
  EXPECT_EQ(*quit, (QuitApp{"pid:9", false, std::nullopt}));

  auto forced = decode_text(decode_quit_app, R"({"requestId":"r1","force":true,"id":"pid:9"})");
  ASSERT_TRUE(forced.has_value()) << forced.error().text();
  EXPECT_EQ(*forced, (QuitApp{"pid:9", true, "r1"}));
  EXPECT_FALSE(decode_text(decode_quit_app, R"({"id":"pid:9","force":null})").has_value());

  auto activate = decode_text(
      decode_activate_app, R"({"id":"pid:3","extra":{"nested":[1,2]},"windowTitle":"Inbox"})");
  ASSERT_TRUE(activate.has_value()) << activate.error().text();
  EXPECT_EQ(*activate, (ActivateApp{"pid:3", "Inbox", std::nullopt}));

  auto twice = decode_text(decode_activate_app, R"({"id":"pid:3","id":"pid:3"})");
  ASSERT_FALSE(twice.has_value());
  EXPECT_NE(twice.error().message.find("duplicate field `id`"), std::string::npos);
}

}  // namespace
}  // namespace mw::protocol
