#include "wizard.hpp"

#include <gtest/gtest.h>

#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

const ControlSpec* find(const std::vector<ControlSpec>& controls, int id) {
  for (const auto& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

TEST(Wizard, WelcomeStepInBothLanguages) {
  const WizardReadiness r;
  // 600 × 460 outer: a 584 × 421 client.
  EXPECT_EQ(wizard_controls(0, r, std::nullopt, 584, 421, false),
            (std::vector<ControlSpec>{
                {5, ControlKind::Static, {24, 24, 560, 54}, "Welcome", FontSpec{20, 600}},
                {6, ControlKind::Static, {24, 58, 560, 76}, "Step 1 of 6", FontSpec{12, 400}},
                {7, ControlKind::Static, {24, 88, 560, 333},
                 "Myrtlewave turns your iPhone into this PC's camera, microphone, trackpad and keyboard.\nThe next few "
                 "steps check that this PC is ready. It takes about a minute.",
                 FontSpec{14, 400}},
                {9, ControlKind::Static, {24, 345, 560, 346}, "", std::nullopt},
                {2, ControlKind::Button, {24, 361, 140, 397}, "Back", FontSpec{14, 400}, false},
                {1, ControlKind::Button, {444, 361, 560, 397}, "Next", FontSpec{14, 500}},
            }));
  const auto zh = wizard_controls(0, r, std::nullopt, 584, 421, true);
  EXPECT_EQ(find(zh, 5)->text, "欢迎");
  EXPECT_EQ(find(zh, 6)->text, "第 1 / 6 步");
  EXPECT_EQ(find(zh, 2)->text, "上一步");
  EXPECT_EQ(find(zh, 1)->text, "下一步");
  EXPECT_EQ(wizard_window_title(true), "Myrtlewave — 首次设置");
  EXPECT_EQ(wizard_window_title(false), "Myrtlewave — Setup");
  // A short client keeps the body 80 high.
  EXPECT_EQ(find(wizard_controls(0, r, std::nullopt, 584, 200, false), 7)->rect, (ControlRect{24, 88, 560, 168}));
}

TEST(Wizard, StepsByReadiness) {
  struct Case {
    int step;
    WizardReadiness readiness;
    std::string title;
    std::string body_start;
    std::optional<std::string> action;
    bool next_enabled;
    std::string next;
  };
  const WizardReadiness fine{false, false, true, 1};
  const Case cases[] = {
      {1, {false, false, false, 0}, "Trackpad and keyboard", "Ready. Running elevated", std::nullopt, true, "Next"},
      {1, fine, "Trackpad and keyboard", "Ready. Ordinary windows", std::nullopt, true, "Next"},
      {1, {false, false, false, 2}, "Trackpad and keyboard", "Not yet: this program", "Retry as administrator", false, "Next"},
      {2, {true, false, false, 1}, "Virtual camera", "Not registered yet.", "Install the virtual camera", false, "Next"},
      {2, fine, "Virtual camera", "Registered — Camera, Zoom and OBS can all choose \"Myrtlewave Camera\".", std::nullopt,
       true, "Next"},
      {3, {false, true, false, 1}, "Virtual microphone · Optional", "For Zoom / Teams / OBS",
       "Get a virtual audio cable (free)", true, "Next"},
      {3, fine, "Virtual microphone · Optional", "A virtual audio cable is installed.", std::nullopt, true, "Next"},
      {4, {false, false, false, 2}, "Start at login · Optional", "Off. To have it start", std::nullopt, true, "Next"},
      {4, fine, "Start at login · Optional", "On — Myrtlewave starts when you log in.", std::nullopt, true, "Next"},
      {5, {true, true, false, 2}, "You are ready", "You're all set.", std::nullopt, true, "Finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    const auto controls = wizard_controls(c.step, c.readiness, std::nullopt, 584, 421, false);
    EXPECT_EQ(find(controls, 5)->text, c.title);
    EXPECT_TRUE(find(controls, 7)->text.starts_with(c.body_start)) << find(controls, 7)->text;
    const ControlSpec* action = find(controls, 4);
    EXPECT_EQ(action ? std::optional(action->text) : std::nullopt, c.action);
    if (action) {
      EXPECT_EQ(action->rect, (ControlRect{148, 361, 372, 397}));
    }
    EXPECT_EQ(find(controls, 1)->enabled, c.next_enabled);
    EXPECT_EQ(find(controls, 1)->text, c.next);
    EXPECT_TRUE(find(controls, 2)->enabled);
    EXPECT_EQ(find(controls, 6)->text, "Step " + std::to_string(c.step + 1) + " of 6");
  }
  const auto zh = wizard_controls(3, {false, true, false, 1}, std::nullopt, 584, 421, true);
  EXPECT_EQ(find(zh, 5)->text, "虚拟麦克风 · 可选");
  EXPECT_EQ(find(zh, 4)->text, "获取虚拟声卡（免费）");
  EXPECT_EQ(find(wizard_controls(5, {}, std::nullopt, 584, 421, true), 1)->text, "完成");
  EXPECT_EQ(find(wizard_controls(1, {false, false, false, 2}, std::nullopt, 584, 421, true), 7)->text,
            "不行：系统以低权限模式启动了本程序，无法向大多数窗口发送输入。\n请用管理员身份运行一次。");
}

TEST(Wizard, ResultLineAndColours) {
  const WizardResult result{"中文结果", "English result"};
  const auto en = wizard_controls(2, {}, result, 584, 421, false);
  EXPECT_EQ(*find(en, 8), (ControlSpec{8, ControlKind::Static, {24, 317, 560, 337}, "English result", FontSpec{12, 400}}));
  EXPECT_EQ(find(wizard_controls(2, {}, result, 584, 421, true), 8)->text, "中文结果");
  const std::pair<int, Tone> tones[] = {{5, Tone::text}, {6, Tone::text_faint}, {7, Tone::text_secondary},
                                        {8, Tone::attention}, {9, Tone::border}};
  for (const auto& [id, tone] : tones) EXPECT_EQ(wizard_text_tone(id), tone) << id;
}

TEST(Wizard, StepActions) {
  std::vector<std::string> log;
  WizardServices s;
  s.cable_page = "https://cable.invalid/get";
  std::intptr_t shell_result = 42;
  s.open_page = [&](const std::string& url) {
    log.push_back("open " + url);
    return shell_result;
  };
  bool registers = false;
  bool administrator = false;
  ElevationOutcome elevation = ElevationOutcome::Declined;
  s.camera.register_camera_source = [&]() -> std::expected<void, vcam::CameraError> {
    log.push_back("register");
    if (registers) return {};
    return std::unexpected(vcam::CameraError{vcam::CameraError::Kind::NeedsAdmin, "x"});
  };
  s.camera.running_as_administrator = [&] { return administrator; };
  s.camera.relaunch_elevated = [&](std::string_view arg) {
    log.push_back("elevate " + std::string(arg));
    return elevation;
  };

  EXPECT_EQ(wizard_step_action(3, s),
            (WizardResult{"已打开下载页。装好虚拟声卡后回到这里，它就会变成「已装」。",
                          "The download page is open. Once the cable is installed, come back here and it will read as "
                          "installed."}));
  shell_result = 32;
  EXPECT_EQ(wizard_step_action(3, s), (WizardResult{"打不开浏览器。请手动访问 cable.invalid/get。",
                                                    "Could not open a browser. Visit cable.invalid/get yourself."}));
  EXPECT_EQ(log, (std::vector<std::string>{"open https://cable.invalid/get", "open https://cable.invalid/get"}));

  // Every other step runs the camera registration, the trackpad step's retry included.
  log.clear();
  EXPECT_EQ(wizard_step_action(1, s)->second,
            "You declined the administrator prompt, so the virtual camera is not installed. This row will be here "
            "when you want it.");
  EXPECT_EQ(log, (std::vector<std::string>{"register", "elevate --install-vcam"}));
  administrator = true;
  EXPECT_EQ(wizard_step_action(2, s)->second, "Already running as administrator, and the registration still failed.");
  registers = true;
  EXPECT_EQ(wizard_step_action(2, s), std::nullopt);
}

class FirstRun : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-wizard-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
  win::testing::SimulatedMachine machine_;
};

TEST_F(FirstRun, MarkerOffersTheWizardOnce) {
  TrayWindowCell cell;
  int window = 0;
  cell.window.store(&window);
  EXPECT_TRUE(first_run_wizard(cell));
  EXPECT_EQ(*read_file(dir / "Myrtlewave" / "wizard-seen"), "1");
  EXPECT_FALSE(first_run_wizard(cell));

  // A folder in the marker's place does not count: offered at every start.
  fs::remove(dir / "Myrtlewave" / "wizard-seen");
  fs::create_directories(dir / "Myrtlewave" / "wizard-seen");
  EXPECT_TRUE(first_run_wizard(cell));
  EXPECT_TRUE(first_run_wizard(cell));

  // No tray window within the wait: nothing posted, but the marker is written.
  fs::remove_all(dir);
  TrayWindowCell empty;
  EXPECT_FALSE(first_run_wizard(empty));
  EXPECT_TRUE(fs::is_regular_file(dir / "Myrtlewave" / "wizard-seen"));

  win::testing::set_environment_override("APPDATA", std::nullopt);
  EXPECT_TRUE(first_run_wizard(cell));
  EXPECT_TRUE(first_run_wizard(cell));
}

}  // namespace
}  // namespace mw::app
