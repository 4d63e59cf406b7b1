// The main program with its tray, driven from outside through the desktop-control socket as a
// user would click it, against the phone simulator in a loopback-only network namespace; once
// in English and once in Chinese.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "desktop_ctl.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

struct Texts {
  const char* lang;
  const char* why_not_connected;
  const char* awake_on;
  const char* awake_off;
  const char* recording;
  const char* saved;
  const char* streaming;
};
const Texts kEnglish{"en_US.UTF-8", "Why not connected: ", "  Keeping this PC awake (idle sleep only;",
                     "  Automatic sleep restored.", "  ● recording → ", "Recording saved", "[LIVE]  streaming from "};
const Texts kChinese{"zh_CN.UTF-8", "为什么连不上: ", "  已保持唤醒（仅防空闲休眠；", "  已恢复自动休眠",
                     "  ● 录制中 → ", "录制完成", "[LIVE]  正在投屏"};

class TrayEndToEnd : public ::testing::TestWithParam<Texts> {
 protected:
  void SetUp() override {
    if (!ns.ok()) GTEST_SKIP() << "no loopback-only network namespace here:\n" << ns.why_not();
  }
  Child::Env app_env() const {
    Child::Env env;
    for (const char* v : {"APPDATA", "LOCALAPPDATA", "ProgramData", "MW_WIN_ROOT", "HOME", "TEMP", "USERPROFILE"})
      env[v] = (fs::path(home.path()) / v).string();
    env["USERNAME"] = "tester";
    env["XDG_CONFIG_HOME"] = (fs::path(home.path()) / "xdg").string();
    env["MW_WIN_DESKTOP_SOCKET"] = socket();
    env["LANG"] = GetParam().lang;
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env["MW_WIN_UI_LANGUAGE"] = std::nullopt;
    keep_remote_reach_on_loopback(env);
    return env;
  }
  std::string socket() const { return (fs::path(home.path()) / "desktop.sock").string(); }

  std::string ctl(const std::string& request) const { return DesktopCtl(socket()).ctl(request); }
  std::string open_menu() const { return DesktopCtl(socket()).open_menu(); }
  bool choose(int id) const { return DesktopCtl(socket()).choose(id); }
  // Draws the open menu, the open box or the notification area to build/ui-shots.
  std::string render(const std::string& what) const {
    const fs::path dir = fs::path(MW_BINARY_DIR) / "ui-shots";
    fs::create_directories(dir);
    const std::string file = (dir / (std::string(GetParam().lang).substr(0, 2) + "-" + what + ".png")).string();
    return ctl(R"({"op":"render","what":")" + what + R"(","path":")" + file + "\"}");
  }
  template <typename F>
  std::string until(F&& f) const {
    for (int i = 0; i < 200; ++i) {
      if (std::string s = f(); !s.empty()) return s;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }

  LoopbackNamespace ns;
  TempDir home;
};

TEST_P(TrayEndToEnd, TheUserRunsTheProgramFromItsIcon) {
  const Texts& t = GetParam();
  const std::string port = std::to_string(free_loopback_port());
  auto phone = std::make_unique<Child>(
      ns.wrap({program_path("phone-sim"), "--port", port, "--apply-features", "--script", "features,metadata,video:20s"}));
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  std::vector<std::string> args = ns.wrap({program_path("myrtlewave"), "--connect", "127.0.0.1:" + port});
  Child app(args, app_env());
  ASSERT_TRUE(app.wait_line(Stream::Out, "[LIVE]")) << app.transcript() << phone->transcript();

  // The tooltip follows the connection.
  const std::string tip = until([&] {
    const std::string icons = ctl(R"({"op":"icons"})");
    return icons.find("Myrtlewave — ") != std::string::npos ? icons : std::string();
  });
  EXPECT_FALSE(tip.empty()) << ctl(R"({"op":"icons"})");

  const std::string menu = open_menu();
  EXPECT_NE(menu.find(t.why_not_connected), std::string::npos) << menu;
  ASSERT_TRUE(ctl(R"({"op":"choose","id":0})").find("true") != std::string::npos);

  // Keep awake twice: both lines.
  ASSERT_TRUE(choose(133));
  EXPECT_TRUE(app.wait_line(Stream::Out, t.awake_on)) << app.transcript();
  ASSERT_TRUE(choose(133));
  EXPECT_TRUE(app.wait_line(Stream::Out, t.awake_off)) << app.transcript();

  // Camera: checked while the phone reports it on; the phone is asked to switch it off, and
  // the reopened menu follows the phone's answer.
  const std::string camera_on = R"({"flags":8,"id":100,)";
  const std::string camera_off = R"({"flags":0,"id":100,)";
  ASSERT_TRUE(until([&] {
                const std::string rows = open_menu();
                if (rows.find(camera_on) != std::string::npos) return "y";
                (void)ctl(R"({"op":"choose","id":0})");
                return "";
              }) == "y");
  EXPECT_EQ(render("menu"), R"({"ok":true,"result":true})");
  ASSERT_TRUE(ctl(R"({"op":"choose","id":100})").find("true") != std::string::npos);
  EXPECT_TRUE(phone->wait_line(Stream::Out, "recv FeatureControl")) << phone->transcript();
  EXPECT_TRUE(phone->wait_line(Stream::Out, "state: applied FeatureControl 0 off")) << phone->transcript();
  EXPECT_TRUE(until([&] {
                const std::string menu = open_menu();
                (void)ctl(R"({"op":"choose","id":0})");
                return menu.find(camera_off) != std::string::npos ? "y" : "";
              }) == "y");

  // Switch Camera reaches the phone as a camera command.
  ASSERT_TRUE(choose(119));
  EXPECT_TRUE(phone->wait_line(Stream::Out, "recv CameraCommand")) << phone->transcript();

  // Recording: started once pictures flow, stopped after the next key picture, a balloon.
  ASSERT_TRUE(app.wait_line(Stream::Out, t.streaming)) << app.transcript();
  ASSERT_TRUE(choose(110));
  ASSERT_TRUE(app.wait_line(Stream::Out, t.recording)) << app.transcript();
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(choose(110));
  const std::string balloons = until([&] {
    const std::string b = ctl(R"({"op":"balloons"})");
    return b.find(t.saved) != std::string::npos ? b : std::string();
  });
  EXPECT_NE(balloons.find(".mp4"), std::string::npos) << ctl(R"({"op":"balloons"})") << app.transcript();
  EXPECT_EQ(render("tray"), R"({"ok":true,"result":true})");

  // Why not connected: the report in a box captioned with the product's name.
  ASSERT_TRUE(choose(118));
  const std::string box = ctl(R"({"op":"box","wait_ms":10000})");
  EXPECT_NE(box.find("\"caption\":\"Myrtlewave\""), std::string::npos) << box;
  EXPECT_EQ(render("box"), R"({"ok":true,"result":true})");
  EXPECT_EQ(ctl(R"({"op":"answer","button":1})"), R"({"ok":true,"result":true})");

  // Disconnect ends the session and the menu offers Reconnect, which dials the --connect
  // address again (loopback, which the program's own search passes over) and goes live.
  const auto dropped_from = app.lines(Stream::Out).size();
  ASSERT_TRUE(choose(115));
  ASSERT_TRUE(app.find(Stream::Out, "[LOOKING]", dropped_from)) << app.transcript();
  EXPECT_TRUE(phone->wait_line(Stream::Out, "state: session ended")) << phone->transcript();
  const auto redial_from = app.lines(Stream::Out).size();
  ASSERT_TRUE(until([&] {
                if (choose(114)) return "y";
                (void)ctl(R"({"op":"choose","id":0})");
                return "";
              }) == "y");
  EXPECT_TRUE(app.find(Stream::Out, "[LIVE]", redial_from)) << app.transcript() << phone->transcript();

  // Quit from the menu.
  const auto before = app.lines(Stream::Out).size();
  ASSERT_TRUE(choose(117));
  EXPECT_TRUE(app.find(Stream::Out, "Shutting down…", before)) << app.transcript();
  EXPECT_EQ(app.wait_exit(), 0) << app.transcript();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, TrayEndToEnd, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return std::string(info.param.lang).substr(0, 2); });

}  // namespace
}  // namespace mw::e2e
