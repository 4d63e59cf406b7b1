// The program's own windows used from outside as a user would, through the desktop-control
// socket, with the phone simulator streaming in a loopback-only network namespace; once in
// English and once in Chinese: the first run's setup wizard, the self-check panel following the
// phone's picture, keys and gestures, and the settings window's name list, quality, paired
// phone and failing update check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "desktop_ctl.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::json;
using namespace std::chrono_literals;

struct Texts {
  const char* lang;
  const char* welcome;
  const char* camera_ok;
  const char* keyboard_ok;
  const char* trackpad_ok;
  const char* update_failed;
};
const Texts kEnglish{"en_US.UTF-8", "Welcome", "Camera   ·   OK", "Keyboard   ·   OK", "Trackpad   ·   OK",
                     "The update check failed — see the log."};
const Texts kChinese{"zh_CN.UTF-8", "欢迎", "摄像头   ·   正常", "键盘   ·   正常", "触控板   ·   正常",
                     "检查更新失败（详情见日志）。"};

constexpr const char* kPhoneName = "Window Tester";

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class ProgramWindowsEndToEnd : public AppProcessTest, public ::testing::WithParamInterface<Texts> {
 protected:
  // The usual folders, plus the desktop-control socket and the language under test.
  Child::Env app_env() const {
    Child::Env env = AppProcessTest::app_env();
    env["MW_WIN_DESKTOP_SOCKET"] = socket();
    env["LANG"] = GetParam().lang;
    env["LC_ALL"] = std::nullopt;
    env["LC_MESSAGES"] = std::nullopt;
    env["MW_WIN_UI_LANGUAGE"] = std::nullopt;
    return env;
  }
  std::string socket() const { return folder("desktop.sock").string(); }
  std::string ctl(const std::string& request) const { return DesktopCtl(socket()).ctl(request); }
  bool choose(int id) const { return DesktopCtl(socket()).choose(id); }

  // The controls of the window of `cls` (waiting up to `wait_ms` for it), as JSON; null without it.
  json controls(const std::string& cls, int wait_ms = 0) const {
    const json reply = json::parse(
        ctl(R"({"op":"controls","class":")" + cls + R"(","wait_ms":)" + std::to_string(wait_ms) + "}"), nullptr, false);
    if (!reply.is_object() || !reply.value("ok", false)) return nullptr;
    return reply["result"];
  }
  // Whether the window of `cls` is on screen. A window is found from its creation on, but the
  // program shows it only once it has made its controls while handling that creation (the
  // wizard reads the machine's readiness first): on a loaded machine the list of a window not yet
  // shown can be empty or partial, and a click into it finds no button.
  bool shown(const std::string& cls) const {
    const json reply = json::parse(ctl(R"({"op":"windows"})"), nullptr, false);
    if (!reply.is_object() || !reply.value("ok", false) || !reply["result"].is_array()) return false;
    for (const auto& w : reply["result"])
      if (w.value("class", "") == cls && w.value("visible", false)) return true;
    return false;
  }
  // The controls once the window of `cls` is shown (null when it never is); the desktop socket
  // itself may not be up yet.
  json window_controls(const std::string& cls) const {
    json all;
    const bool open = eventually([&] {
      if (!shown(cls)) return false;
      all = controls(cls);
      return all.is_array();
    }, scaled(20s));
    return open ? all : json(nullptr);
  }
  static std::optional<json> control(const json& all, int id) {
    if (!all.is_array()) return std::nullopt;
    for (const auto& c : all)
      if (c.value("id", -1) == id) return c;
    return std::nullopt;
  }
  static bool shows_text(const json& all, std::string_view text) {
    if (!all.is_array()) return false;
    for (const auto& c : all)
      if (c.value("text", "") == text) return true;
    return false;
  }
  std::string act(const std::string& op, const std::string& cls, int id, const std::string& extra = "") const {
    return ctl(R"({"op":")" + op + R"(","class":")" + cls + R"(","id":)" + std::to_string(id) + extra + "}");
  }
  // Polls `f` every 100 ms for up to `limit` (default 30 s, stretched for a slower build):
  // generous, since a loaded two-core machine can keep the window thread from answering for
  // many seconds.
  template <typename F>
  static bool eventually(F&& f, std::optional<std::chrono::milliseconds> limit_or_default = std::nullopt) {
    const auto limit = limit_or_default.value_or(scaled(30s));
    for (auto waited = 0ms; waited < limit; waited += 100ms) {
      if (f()) return true;
      std::this_thread::sleep_for(100ms);
    }
    return f();
  }
};

TEST_P(ProgramWindowsEndToEnd, WizardSelfCheckAndSettingsAgainstAStreamingPhone) {
  const Texts& t = GetParam();
  constexpr std::string_view kOk = R"({"ok":true,"result":true})";

  // The phone streams for the whole test while typing a key and moving the pointer again and
  // again, so the self-check's keyboard and trackpad cards have something recent to show.
  const fs::path input = folder("input-steps");
  {
    std::ofstream steps(input);
    steps << "wait:2s\n";
    // Half-second steps for 30 s, longer when the programs run slower (a sanitizer build).
    const auto steps_count = scaled(30s) / 500ms;
    for (int i = 0; i < steps_count; ++i)
      steps << "keycode:4\n"
            << R"(touchEvent:{"phase":"move","dx":0.01,"dy":0.005})" << "\n"
            << "wait:500ms\n";
  }
  const std::string port = std::to_string(free_loopback_port());
  const fs::path phone_state = folder("phone-state.json");
  Child phone(ns.wrap({program_path("phone-sim"), "--port", port, "--name", kPhoneName, "--state", phone_state.string(),
                       "--apply-features", "--script-file", input.string(), "--beside",
                       "features,metadata,video:" + std::to_string(scaled(90s).count() / 1000) + "s"}));
  ASSERT_TRUE(phone.wait_line(Stream::Out, "state: listening on")) << phone.transcript();

  Child app(ns.wrap({program_path("myrtlewave"), "--connect", "127.0.0.1:" + port}), app_env());

  // The first run offers the wizard, after writing its marker.
  const json wizard = window_controls("MyrtlewaveWizard");
  ASSERT_TRUE(wizard.is_array()) << app.transcript();
  EXPECT_TRUE(shows_text(wizard, t.welcome)) << wizard.dump();
  EXPECT_EQ(slurp(folder("APPDATA") / "Myrtlewave" / "wizard-seen"), "1");
  EXPECT_EQ(act("click", "MyrtlewaveWizard", 1), kOk);  // Next
  EXPECT_TRUE(eventually([&] { return control(controls("MyrtlewaveWizard"), 2).value_or(json{}).value("enabled", false); }));
  ASSERT_TRUE(app.wait_line(Stream::Out, "[LIVE]")) << app.transcript() << phone.transcript();

  // Self-check: the camera, keyboard and trackpad cards each turn OK as the phone streams.
  ASSERT_TRUE(choose(125)) << app.transcript();
  ASSERT_TRUE(window_controls("MyrtlewaveSelfCheck").is_array());
  bool camera = false, keyboard = false, trackpad = false;
  EXPECT_TRUE(eventually(
      [&] {
        const json cards = controls("MyrtlewaveSelfCheck");
        camera = camera || shows_text(cards, t.camera_ok);
        keyboard = keyboard || shows_text(cards, t.keyboard_ok);
        trackpad = trackpad || shows_text(cards, t.trackpad_ok);
        return camera && keyboard && trackpad;
      },
      scaled(25s)))
      << controls("MyrtlewaveSelfCheck").dump() << app.transcript();
  EXPECT_TRUE(camera) << "camera";
  EXPECT_TRUE(keyboard) << "keyboard";
  EXPECT_TRUE(trackpad) << "trackpad";
  const fs::path shots = fs::path(MW_BINARY_DIR) / "ui-shots";
  fs::create_directories(shots);
  EXPECT_EQ(ctl(R"({"op":"render","what":"window","class":"MyrtlewaveSelfCheck","path":")" +
                (shots / (std::string("e2e-selfcheck-") + std::string(t.lang).substr(0, 2) + ".png")).string() + "\"}"),
            kOk);
  EXPECT_EQ(act("click", "MyrtlewaveSelfCheck", 30), kOk);

  // Settings: a never-forwarded name, the next quality, a failing update check and Forget.
  ASSERT_TRUE(choose(124)) << app.transcript();
  ASSERT_TRUE(window_controls("MyrtlewaveSettings").is_array());
  EXPECT_EQ(act("type", "MyrtlewaveSettings", 13, R"(,"text":" Teams ")"), kOk);
  EXPECT_EQ(act("click", "MyrtlewaveSettings", 10), kOk);
  const fs::path relay = folder("APPDATA") / "Myrtlewave" / "notify-relay.json";
  EXPECT_TRUE(eventually([&] { return slurp(relay).find("\"Teams\"") != std::string::npos; })) << slurp(relay);
  EXPECT_EQ(slurp(relay).find(" Teams "), std::string::npos);

  EXPECT_EQ(act("click", "MyrtlewaveSettings", 18), kOk);
  const fs::path quality = folder("APPDATA") / "Myrtlewave" / "quality";
  EXPECT_TRUE(eventually([&] { return slurp(quality) == "1280 720 30"; })) << slurp(quality);

  EXPECT_EQ(act("click", "MyrtlewaveSettings", 21), kOk);
  EXPECT_TRUE(eventually([&] { return shows_text(controls("MyrtlewaveSettings"), t.update_failed); }))
      << controls("MyrtlewaveSettings").dump() << app.transcript();

  const fs::path tokens = folder("APPDATA") / "Myrtlewave" / "tokens.json";
  ASSERT_TRUE(eventually([&] { return slurp(tokens).find(kPhoneName) != std::string::npos; })) << slurp(tokens);
  ASSERT_TRUE(eventually([&] {
    const auto phones = control(controls("MyrtlewaveSettings"), 15);
    return phones && (*phones)["items"].dump().find(kPhoneName) != std::string::npos;
  })) << controls("MyrtlewaveSettings").dump();
  EXPECT_EQ(act("select", "MyrtlewaveSettings", 15, R"(,"line":0)"), kOk);
  EXPECT_EQ(act("click", "MyrtlewaveSettings", 14), kOk);
  EXPECT_TRUE(eventually([&] { return slurp(tokens).find(kPhoneName) == std::string::npos; }))
      << slurp(tokens) << app.transcript();
  EXPECT_EQ(ctl(R"({"op":"render","what":"window","class":"MyrtlewaveSettings","path":")" +
                (shots / (std::string("e2e-settings-") + std::string(t.lang).substr(0, 2) + ".png")).string() + "\"}"),
            kOk);
  EXPECT_EQ(act("click", "MyrtlewaveSettings", 20), kOk);

  const auto before = app.lines(Stream::Out).size();
  ASSERT_TRUE(choose(117));
  EXPECT_TRUE(app.find(Stream::Out, "Shutting down…", before)) << app.transcript();
  EXPECT_EQ(app.wait_exit(), 0) << app.transcript();
}

INSTANTIATE_TEST_SUITE_P(BothLanguages, ProgramWindowsEndToEnd, ::testing::Values(kEnglish, kChinese),
                         [](const auto& info) { return std::string(info.param.lang).substr(0, 2); });

}  // namespace
}  // namespace mw::e2e
