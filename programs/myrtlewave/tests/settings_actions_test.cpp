#include "features/settings_actions.hpp"

#include <gtest/gtest.h>

#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

class SettingsActions : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-settings-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override {
    install_settings_hooks(std::nullopt);
    fs::remove_all(dir);
  }
  std::vector<std::string> stored() const { return notify_relay::load_config().denylist; }
  std::string file() const { return read_file(dir / "Myrtlewave" / "notify-relay.json").value_or(""); }

  fs::path dir;
  win::testing::SimulatedMachine machine_;
};

TEST_F(SettingsActions, NeverForwardedNamesKeepOneCleanList) {
  EXPECT_EQ(add_relay_exclusion(" Teams "), std::nullopt);
  EXPECT_EQ(stored(), std::vector<std::string>{"Teams"});
  const auto before = file();

  const SettingsNotice listed{"已经在列表里了。", "That is already in the list."};
  const SettingsNotice empty{"名字不能为空。", "The name cannot be empty."};
  EXPECT_EQ(add_relay_exclusion("teams"), listed);
  EXPECT_EQ(add_relay_exclusion("  \t"), empty);
  EXPECT_EQ(file(), before);  // a refused add saves nothing

  remove_relay_exclusion("TEAMS");
  EXPECT_TRUE(stored().empty());

  // A messy stored list is written back normalised by the next add or remove, even when the
  // removed name is not in it.
  notify_relay::update_denylist({{"Mail", "mail ", ""}});
  remove_relay_exclusion("Zoom");
  EXPECT_EQ(stored(), std::vector<std::string>{"Mail"});
  notify_relay::update_denylist({{"Mail", "mail ", ""}});
  EXPECT_EQ(add_relay_exclusion("Slack"), std::nullopt);
  EXPECT_EQ(stored(), (std::vector<std::string>{"Mail", "Slack"}));
  // The name from the list box is not trimmed.
  remove_relay_exclusion(" Slack");
  EXPECT_EQ(stored(), (std::vector<std::string>{"Mail", "Slack"}));
}

TEST_F(SettingsActions, AccessorsAreNeutralWithoutTableAndForwardWithOne) {
  EXPECT_FALSE(settings_hooks_installed());
  EXPECT_EQ(settings_get_forward_notifications(), std::nullopt);
  EXPECT_EQ(settings_get_camera_format(), std::nullopt);
  EXPECT_EQ(settings_get_start_at_login(), std::nullopt);
  settings_set_forward_notifications(true);  // nothing to call: no crash, nothing done
  settings_check_for_updates();

  static bool forwarding = false;
  static CameraFormat format{};
  static int checks = 0;
  SettingsHooks h;
  h.forwarding_on = [] { return forwarding; };
  h.set_forwarding = [](bool on) { forwarding = on; };
  h.camera_format = [] { return format; };
  h.set_camera_format = [](const CameraFormat& f) { format = f; };
  h.start_at_login = [] { return true; };
  h.set_start_at_login = [](bool) {};
  h.check_for_updates = [] { ++checks; };
  install_settings_hooks(h);

  settings_set_forward_notifications(true);
  EXPECT_EQ(settings_get_forward_notifications(), true);
  settings_set_camera_format({1280, 720, 30});
  EXPECT_EQ(settings_get_camera_format(), (CameraFormat{1280, 720, 30}));
  EXPECT_EQ(settings_get_start_at_login(), true);
  settings_check_for_updates();
  EXPECT_EQ(checks, 1);

  install_settings_hooks(std::nullopt);
  EXPECT_EQ(settings_get_forward_notifications(), std::nullopt);
}

TEST_F(SettingsActions, CameraInstallNotices) {
  struct Case {
    bool registers;
    bool administrator;
    ElevationOutcome elevation;
    std::optional<std::string> english;
  };
  const Case cases[] = {
      {true, false, ElevationOutcome::Failed, std::nullopt},
      {false, true, ElevationOutcome::Started, "Already running as administrator, and the registration still failed."},
      {false, false, ElevationOutcome::Started, std::nullopt},
      {false, false, ElevationOutcome::Declined,
       "You declined the administrator prompt, so the virtual camera is not installed. This row will be here when "
       "you want it."},
      {false, false, ElevationOutcome::Failed,
       "This PC will not show an administrator prompt (a group policy may block it). Ask an administrator to run "
       "myrtlewave.exe --install-vcam once."},
  };
  for (const auto& c : cases) {
    int prompts = 0;
    CameraInstallServices s;
    s.register_camera_source = [&]() -> std::expected<void, vcam::CameraError> {
      if (c.registers) return {};
      return std::unexpected(vcam::CameraError{vcam::CameraError::Kind::NeedsAdmin, "x"});
    };
    s.running_as_administrator = [&] { return c.administrator; };
    s.relaunch_elevated = [&](std::string_view arg) {
      EXPECT_EQ(arg, "--install-vcam");
      ++prompts;
      return c.elevation;
    };
    const auto notice = install_camera_from_settings(s);
    EXPECT_EQ(notice ? std::optional(notice->english) : std::nullopt, c.english);
    if (c.administrator) {
      EXPECT_EQ(prompts, 0);
    }
  }
}

}  // namespace
}  // namespace mw::app
