#include "settings_win.hpp"

#include <gtest/gtest.h>

namespace mw::app {
namespace {

const ControlSpec* find(const std::vector<ControlSpec>& controls, int id) {
  for (const auto& c : controls)
    if (c.id == id) return &c;
  return nullptr;
}

ControlSpec label(int id, std::string text, int x, int y, FontSpec font = {14, 400}) {
  return {id, ControlKind::Static, {x, y, x + 520, y + 20}, std::move(text), font};
}
ControlSpec button(int id, std::string text, int x, int y, int w, int h) {
  return {id, ControlKind::Button, {x, y, x + w, y + h}, std::move(text), FontSpec{14, 400}};
}

TEST(SettingsWindow, EmptyStateEveryControl) {
  SettingsView v;  // nothing listed, camera not registered, Automatic, no notice, no update line
  const std::vector<ControlSpec> expected = {
      label(132, "Notifications", 20, 16, {15, 600}),
      button(16, "Forward notifications to the phone", 20, 38, 520, 26),
      label(100, "Never forwarded (name contains)", 20, 66),
      {12, ControlKind::ListBox, {20, 86, 540, 142}, "", FontSpec{14, 400}},
      label(101, "No excluded apps.", 28, 94),
      label(102,
            "Nothing is excluded yet, so every Windows notification would be relayed (the relay is off by default).",
            20, 150),
      {13, ControlKind::Edit, {20, 170, 320, 196}, "", FontSpec{14, 400}},
      button(10, "Add", 328, 170, 80, 26),
      button(11, "Remove", 416, 170, 104, 26),
      label(133, "Paired phones", 20, 212, {15, 600}),
      {15, ControlKind::ListBox, {20, 232, 540, 272}, "", FontSpec{14, 400}},
      label(103, "No phones paired yet.", 28, 240),
      button(14, "Forget the selected phone", 20, 280, 180, 26),
      label(104, "Virtual camera: not registered. Install it once and any app on this PC can treat it as a camera.", 20,
            320),
      button(17, "Install the virtual camera (allow the admin prompt)", 20, 342, 300, 26),
      label(105, "Quality: Automatic (click to change)", 20, 374),
      button(18, "Change", 200, 370, 90, 26),
      button(21, "Check for updates", 20, 404, 160, 26),
      button(22, "Open the log folder", 190, 404, 160, 26),
      button(19, "Start at login", 20, 438, 520, 26),
      button(20, "Close", 400, 472, 120, 30),
  };
  EXPECT_EQ(settings_controls(v, false), expected);
  EXPECT_EQ(settings_window_title(false), "Myrtlewave — Settings");
  EXPECT_EQ(settings_window_title(true), "Myrtlewave — 设置");

  const auto zh = settings_controls(v, true);
  ASSERT_EQ(zh.size(), expected.size());
  const std::pair<int, std::string> texts[] = {
      {132, "通知"}, {16, "把通知转发到手机"}, {100, "以下应用不会被转发（名字包含即可）"}, {101, "没有排除的应用。"},
      {102, "目前没有排除任何应用，Windows 上所有通知都会转发（默认关闭中继）。"}, {10, "添加"}, {11, "移除"},
      {133, "已配对的手机"}, {103, "还没有配对过手机。"}, {14, "忘记选中的手机"},
      {104, "虚拟摄像头：未注册。注册一次，这台电脑的任何程序都能把它当摄像头。"},
      {17, "安装虚拟摄像头（需要允许管理员提示）"}, {105, "画质：自动（点此切换）"}, {18, "切换"}, {21, "检查更新"},
      {22, "打开日志文件夹"}, {19, "开机自动启动"}, {20, "关闭"}};
  for (const auto& [id, text] : texts) EXPECT_EQ(find(zh, id)->text, text) << id;
  for (std::size_t i = 0; i < zh.size(); ++i) EXPECT_EQ(zh[i].rect, expected[i].rect) << zh[i].id;
}

TEST(SettingsWindow, OptionalRowsMoveEverythingBelow) {
  SettingsView v;
  v.names = {"Teams", "Mail"};
  v.phones = {"Ada's iPhone"};
  v.camera = CameraLine::Registered;
  v.format = {1920, 1080, 60};
  v.pending_name = "tea";
  v.notice = SettingsNotice{"已经在列表里了。", "That is already in the list."};
  v.update_line = "The update check failed — see the log.";
  const auto c = settings_controls(v, false);
  EXPECT_EQ(find(c, 12)->rect, (ControlRect{20, 86, 540, 182}));  // 96 high
  EXPECT_EQ(find(c, 12)->items, (std::vector<std::string>{"Teams", "Mail"}));
  EXPECT_EQ(*find(c, 101), label(101, "Any app whose name contains this text is excluded (case-insensitive).", 20, 190));
  EXPECT_EQ(find(c, 13)->rect.top, 210);  // 40 lower than with no names
  EXPECT_EQ(find(c, 13)->text, "tea");
  EXPECT_EQ(*find(c, 102), label(102, "That is already in the list.", 20, 244));
  EXPECT_EQ(find(c, 133)->rect.top, 272);
  EXPECT_EQ(find(c, 15)->rect, (ControlRect{20, 292, 540, 376}));
  EXPECT_EQ(find(c, 15)->items, (std::vector<std::string>{"Ada's iPhone"}));
  EXPECT_EQ(find(c, 14)->rect.top, 384);
  // No placeholder for phones: the camera line takes the next id.
  EXPECT_EQ(*find(c, 103), label(103, "Virtual camera: registered (available in Camera, Zoom, OBS)", 20, 424));
  EXPECT_EQ(find(c, 17), nullptr);
  EXPECT_EQ(*find(c, 104), label(104, "Quality: 1080p 60 (click to change)", 20, 446));
  EXPECT_EQ(*find(c, 105), label(105, "The update check failed — see the log.", 20, 476));
  EXPECT_EQ(find(c, 21)->rect.top, 496);
  EXPECT_EQ(find(c, 19)->rect.top, 530);
  EXPECT_EQ(find(c, 20)->rect, (ControlRect{400, 564, 520, 594}));

  v.camera = CameraLine::Unsupported;
  v.notice = SettingsNotice{"x", ""};  // nothing in this language: no line
  const auto u = settings_controls(v, false);
  EXPECT_EQ(find(u, 133)->rect.top, 252);
  EXPECT_EQ(find(u, 102)->text,
            "The virtual camera needs Windows 11 22H2 or newer. This build cannot present one, so installing would not "
            "help.");
  // The Chinese notice is not empty: it shows there, and the camera line takes the next id.
  const auto zh = settings_controls(v, true);
  EXPECT_EQ(find(zh, 102)->text, "x");
  EXPECT_EQ(find(zh, 103)->text, "虚拟摄像头需要 Windows 11 22H2 或更新版本；这个系统版本不支持，装也用不了。");
}

TEST(SettingsWindow, ColoursAndQualityCycle) {
  const std::pair<int, Tone> tones[] = {{132, Tone::text}, {139, Tone::text}, {100, Tone::text_secondary},
                                        {131, Tone::text_secondary}, {140, Tone::text_faint}, {16, Tone::text_faint}};
  for (const auto& [id, tone] : tones) EXPECT_EQ(settings_text_tone(id), tone) << id;
  const std::pair<CameraFormat, CameraFormat> cycle[] = {
      {{0, 0, 0}, {1280, 720, 30}},          {{1600, 900, 30}, {1280, 720, 30}}, {{1280, 720, 30}, {1920, 1080, 30}},
      {{1920, 1080, 30}, {1920, 1080, 60}}, {{1920, 1080, 60}, {0, 0, 0}},
  };
  for (const auto& [from, to] : cycle) EXPECT_EQ(next_camera_format(from), to) << from.width;
  SettingsView v;
  v.format = {1600, 900, 30};
  EXPECT_EQ(find(settings_controls(v, false), 105)->text, "Quality: Automatic (click to change)");
}

// A table whose slots act on plain variables, as the services would.
struct Fake {
  static inline std::vector<std::string> names;
  static inline std::vector<std::string> log;
  static inline bool forwarding = false;
  static inline bool login = false;
  static inline CameraFormat format{};
  static inline std::optional<SettingsNotice> install_notice;
  static SettingsHooks hooks() {
    SettingsHooks h;
    h.add_name = [](std::string_view n) -> std::optional<SettingsNotice> {
      log.push_back("add " + std::string(n));
      if (n.empty()) return SettingsNotice{"名字不能为空。", "The name cannot be empty."};
      names.emplace_back(n);
      return std::nullopt;
    };
    h.remove_name = [](std::string_view n) { log.push_back("remove " + std::string(n)); };
    h.relay_settings = [] { return notify_relay::Config{names}; };
    h.forget_phone = [](std::string_view n) { log.push_back("forget " + std::string(n)); };
    h.paired_phones = [] { return std::vector<std::string>{}; };
    h.forwarding_on = [] { return forwarding; };
    h.set_forwarding = [](bool on) { forwarding = on; };
    h.camera_ready = [] { return true; };
    h.camera_format = [] { return format; };
    h.set_camera_format = [](const CameraFormat& f) { format = f; };
    h.start_at_login = [] { return login; };
    h.set_start_at_login = [](bool on) { login = on; };
    h.install_camera = [] { return install_notice; };
    h.check_for_updates = [] { log.push_back("check"); };
    return h;
  }
};

class SettingsCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    Fake::names.clear();
    Fake::log.clear();
    reset_settings_form();
    install_settings_hooks(Fake::hooks());
  }
  void TearDown() override {
    install_settings_hooks(std::nullopt);
    reset_settings_form();
  }
};

TEST_F(SettingsCommands, AddKeepsTheBoxUntilItSucceeds) {
  EXPECT_EQ(run_settings_command(10, {std::nullopt, std::nullopt, ""}), SettingsAfter::Rebuild);
  EXPECT_EQ(settings_notice()->english, "The name cannot be empty.");
  EXPECT_EQ(run_settings_command(10, {std::nullopt, std::nullopt, "Teams"}), SettingsAfter::Rebuild);
  EXPECT_EQ(settings_notice(), std::nullopt);
  EXPECT_EQ(settings_pending_name(), "");
  EXPECT_EQ(read_settings_view().names, std::vector<std::string>{"Teams"});

  // Remove and Forget with nothing selected do nothing.
  run_settings_command(11, {});
  run_settings_command(14, {});
  run_settings_command(11, {"Teams", std::nullopt, ""});
  run_settings_command(14, {std::nullopt, "Ada's iPhone", ""});
  EXPECT_EQ(Fake::log, (std::vector<std::string>{"add ", "add Teams", "remove Teams", "forget Ada's iPhone"}));
}

TEST_F(SettingsCommands, TogglesReadBackFromTheService) {
  Fake::forwarding = false;
  Fake::login = true;
  run_settings_command(16, {});
  EXPECT_TRUE(read_settings_view().forwarding);
  run_settings_command(16, {});
  EXPECT_FALSE(read_settings_view().forwarding);
  run_settings_command(19, {});
  EXPECT_FALSE(Fake::login);

  Fake::format = {1920, 1080, 60};
  run_settings_command(18, {});
  EXPECT_EQ(Fake::format, (CameraFormat{0, 0, 0}));

  Fake::install_notice = SettingsNotice{"z", "declined"};
  run_settings_command(17, {});
  EXPECT_EQ(settings_notice()->english, "declined");
  Fake::install_notice.reset();
  run_settings_command(17, {});
  EXPECT_EQ(settings_notice(), std::nullopt);

  EXPECT_EQ(run_settings_command(21, {}), SettingsAfter::Rebuild);
  EXPECT_EQ(Fake::log.back(), "check");
  EXPECT_EQ(run_settings_command(20, {}), SettingsAfter::Close);
  EXPECT_EQ(run_settings_command(22, {}), SettingsAfter::OpenLogFolder);
  EXPECT_EQ(run_settings_command(12, {}), SettingsAfter::Default);

  // Without a table every command is a no-op.
  install_settings_hooks(std::nullopt);
  Fake::log.clear();
  run_settings_command(10, {std::nullopt, std::nullopt, "Mail"});
  run_settings_command(16, {});
  EXPECT_TRUE(Fake::log.empty());
  EXPECT_FALSE(Fake::forwarding);
}

}  // namespace
}  // namespace mw::app
