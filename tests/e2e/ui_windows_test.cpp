// The program's own windows as a user meets them from the tray, driven through the
// desktop-control socket in a loopback-only namespace, once in English and once in Chinese:
// the share-code window against the real link host and the signalling stand-in, the
// shared-folders window and the folder picker against the phone simulator, and the camera
// preview. Every window is drawn to build/ui-shots.
#include <gtest/gtest.h>

#include "mw/win/test/qr_reader.hpp"

#include <signal.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "desktop_ctl.hpp"
#include "png_pixels.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

constexpr const char* kCode = "482913";
constexpr const char* kOk = R"({"ok":true,"result":true})";

struct Lang {
  const char* lang;
  const char* added;
};
const Lang kEnglish{"en_US.UTF-8", "Added"};
const Lang kChinese{"zh_CN.UTF-8", "已添加"};


class UiWindows : public AppProcessTest, public ::testing::WithParamInterface<Lang> {
 protected:
  void SetUp() override {
    AppProcessTest::SetUp();
    if (IsSkipped()) return;
    top = fs::canonical(home.path());
  }
  Child::Env ui_env(Child::Env extra = {}) const {
    Child::Env env{{"MW_WIN_DESKTOP_SOCKET", socket()},
                   {"LANG", GetParam().lang},
                   {"LC_ALL", std::nullopt},
                   {"LC_MESSAGES", std::nullopt},
                   {"MW_WIN_UI_LANGUAGE", std::nullopt}};
    for (auto& [name, value] : extra) env[name] = std::move(value);
    return env;
  }
  std::string socket() const { return (top / "desktop.sock").string(); }
  std::string ctl(const std::string& request) const { return DesktopCtl(socket()).ctl(request); }
  bool choose(int id) const { return DesktopCtl(socket()).choose(id); }
  std::string lang() const { return std::string(GetParam().lang).substr(0, 2); }

  // Polls `f` for up to 15 s; its first non-empty answer.
  static std::string until(const std::function<std::string()>& f) {
    for (int i = 0; i < 300; ++i) {
      if (std::string s = f(); !s.empty()) return s;
      std::this_thread::sleep_for(50ms);
    }
    return {};
  }
  // The window's controls once one of them shows `text`.
  std::string controls_showing(const std::string& window_class, const std::string& text) const {
    return until([&] {
      const std::string c = ctl(R"({"op":"controls","class":")" + window_class + R"("})");
      return c.find(text) != std::string::npos ? c : std::string();
    });
  }
  bool window_open(const std::string& window_class) const {
    return ctl(R"({"op":"windows"})").find(R"("class":")" + window_class + "\"") != std::string::npos;
  }
  fs::path render_window(const std::string& window_class, const std::string& name) const {
    const fs::path dir = fs::path(MW_BINARY_DIR) / "ui-shots";
    fs::create_directories(dir);
    const fs::path file = dir / (lang() + "-" + name + ".png");
    const std::string answer =
        ctl(R"({"op":"render","what":"window","class":")" + window_class + R"(","path":")" + file.string() + "\"}");
    EXPECT_EQ(answer, kOk) << window_class;
    return file;
  }
  void wait_for_icon() const {
    EXPECT_FALSE(until([&] {
                   const std::string icons = ctl(R"({"op":"icons"})");
                   return icons.find("Myrtlewave") != std::string::npos ? icons : std::string();
                 }).empty());
  }
  void quit_from_tray(Child& app) const {
    ASSERT_TRUE(choose(117));
    EXPECT_EQ(app.wait_exit(), 0) << app.transcript();
  }
  // The phone's log bodies of one kind, in order.
  static std::vector<std::string> logged(const fs::path& log, const std::string& kind) {
    std::vector<std::string> out;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) {
      const json j = json::parse(line, nullptr, false);
      if (j.is_object() && j.value("kind", "") == kind) out.push_back(j["body"].dump());
    }
    return out;
  }

  fs::path top;
};

TEST_P(UiWindows, ASharedFolderReachesThePhoneAndChosenFoldersBecomeAWorkspace) {
  const fs::path shared = top / "Shared";
  const fs::path picked = top / "Picked";
  fs::create_directories(shared);
  fs::create_directories(picked);
  const fs::path log = top / "phone-log.jsonl";
  const std::string port = std::to_string(free_loopback_port());
  auto phone = start_phone({"--port", port, "--json-log", log.string(), "--script", "wait:60s"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--connect", "127.0.0.1:" + port}, ui_env());
  ASSERT_TRUE(app->wait_line(Stream::Out, "  [tools] advertised")) << app->transcript() << phone->transcript();
  wait_for_icon();

  // Manage shared folders…: Add folder…, the folder browser answered with the folder.
  ASSERT_TRUE(choose(131));
  ASSERT_FALSE(controls_showing("MyrtlewaveSharedFolders", R"("id":51)").empty()) << app->transcript();
  ASSERT_EQ(ctl(R"({"op":"click","class":"MyrtlewaveSharedFolders","id":51})"), kOk);
  const std::string browser = ctl(R"({"op":"dialog","wait_ms":10000})");
  EXPECT_NE(browser.find(R"("kind":"browse_for_folder")"), std::string::npos) << browser;
  ASSERT_EQ(ctl(json{{"op", "pick"}, {"folders", json::array({shared.string()})}}.dump()), kOk);
  const std::string listed = controls_showing("MyrtlewaveSharedFolders", GetParam().added);
  EXPECT_NE(listed.find(json(shared.string()).dump()), std::string::npos) << listed;
  (void)render_window("MyrtlewaveSharedFolders", "shared-folders");

  // Within about a second the phone hears a new tool list with the folder among the roots.
  const std::string advertised = until([&] {
    const auto ads = logged(log, "AgentToolAdvertise");
    return ads.size() >= 2 && ads.back().find(json(shared.string()).dump()) != std::string::npos ? ads.back()
                                                                                                 : std::string();
  });
  EXPECT_FALSE(advertised.empty()) << app->transcript();
  ASSERT_EQ(ctl(R"({"op":"click","class":"MyrtlewaveSharedFolders","id":53})"), kOk);
  EXPECT_FALSE(until([&] { return window_open("MyrtlewaveSharedFolders") ? "" : "closed"; }).empty());

  // Choose folders…: the system's folder dialog, answered with one folder, makes a workspace.
  ASSERT_TRUE(choose(135));
  const std::string dialog = ctl(R"({"op":"dialog","wait_ms":10000})");
  EXPECT_NE(dialog.find(R"("kind":"file_open")"), std::string::npos) << dialog;
  EXPECT_NE(dialog.find(R"("options":2656)"), std::string::npos) << dialog;
  ASSERT_EQ(ctl(json{{"op", "pick"}, {"folders", json::array({picked.string()})}}.dump()), kOk);
  const std::string state = until([&] {
    const auto states = logged(log, "WorkspaceState");
    return !states.empty() && states.back().find(R"("name":"Picked")") != std::string::npos ? states.back()
                                                                                                 : std::string();
  });
  EXPECT_FALSE(state.empty()) << app->transcript() << phone->transcript();
  quit_from_tray(*app);
}

TEST_P(UiWindows, ShareThisPcShowsAQrOfTheLinkAndStopSharingEndsTheHost) {
  fs::create_directories(stand_in_root());
  const json desktop = {{"screen", {0, 0, 1280, 720}},
                        {"processes", {{{"self", true}, {"image", "/sim/Program Files/Myrtlewave/myrtlewave.exe"}}}}};
  std::ofstream(stand_in_root() / "desktop.json") << desktop.dump(2);
  auto sim = std::make_unique<Child>(ns.wrap({program_path("signal-sim"), "--code", kCode}));
  const auto line = sim->wait_line(Stream::Out, "listening port=");
  ASSERT_TRUE(line) << sim->transcript();
  const std::string signal = "ws://127.0.0.1:" + line->substr(line->find('=') + 1);
  auto app = start_app({}, ui_env({{"MYRTLEWAVE_LINK_SIGNAL", signal},
                                   {"MYRTLEWAVE_LINK_ICE_ADDR", "127.0.0.1"},
                                   {"MYRTLEWAVE_LINK_APP_PORT", std::to_string(free_loopback_port())},
                                   {"MYRTLEWAVE_LINK_PAGE_PORT", std::to_string(free_loopback_port())}}));
  wait_for_icon();

  ASSERT_TRUE(choose(138));
  const auto pid_line = app->wait_line(Stream::Err, "[link] host pid=");
  ASSERT_TRUE(pid_line) << app->transcript() << sim->transcript();
  const int host_pid = std::stoi(pid_line->substr(pid_line->find('=') + 1));
  const std::string shown = controls_showing("MyrtlewaveLinkShare", "482 913");
  ASSERT_FALSE(shown.empty()) << ctl(R"({"op":"controls","class":"MyrtlewaveLinkShare"})") << app->transcript();
  EXPECT_NE(shown.find("link.myrtlewave.app/myrtlewave/r/?code=482913"), std::string::npos) << shown;
  const fs::path png = render_window("MyrtlewaveLinkShare", "share-code");
  EXPECT_EQ(win::test::read_qr_code(png), std::string("https://link.myrtlewave.app/myrtlewave/r/?code=") + kCode);

  ASSERT_EQ(ctl(R"({"op":"click","class":"MyrtlewaveLinkShare","id":5})"), kOk);
  EXPECT_TRUE(app->wait_line(Stream::Err, "[link] killing host pid=" + std::to_string(host_pid)))
      << app->transcript();
  EXPECT_FALSE(until([&] { return ::kill(host_pid, 0) != 0 ? "gone" : ""; }).empty());
  EXPECT_FALSE(until([&] { return window_open("MyrtlewaveLinkShare") ? "" : "closed"; }).empty());
  quit_from_tray(*app);
}

TEST_P(UiWindows, ThePreviewShowsThePhonesPicture) {
  const std::string port = std::to_string(free_loopback_port());
  auto phone = start_phone({"--port", port, "--script", "features,metadata,video:30s"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = start_app({"--connect", "127.0.0.1:" + port}, ui_env());
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();
  wait_for_icon();
  ASSERT_TRUE(choose(113));
  // The moving test pattern has saturated colours; the window's dark fill and title do not.
  std::size_t colourful = 0;
  (void)until([&] {
    if (!window_open("MwFramebufferWindow")) return std::string();
    const fs::path png = render_window("MwFramebufferWindow", "preview");
    const auto pixels = png_rgb_pixels(png.string());
    colourful = 0;
    if (pixels)
      for (std::size_t i = 0; i + 2 < pixels->size(); i += 3) {
        const auto [lo, hi] = std::minmax({(*pixels)[i], (*pixels)[i + 1], (*pixels)[i + 2]});
        if (hi - lo > 80) ++colourful;
      }
    return colourful > 1000 ? std::string("y") : std::string();
  });
  EXPECT_GT(colourful, 1000u) << app->transcript();
  quit_from_tray(*app);
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, UiWindows, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return std::string(info.param.lang).substr(0, 2); });

}  // namespace
}  // namespace mw::e2e
