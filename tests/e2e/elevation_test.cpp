// What needs administrator rights, asked for by the running, unelevated program: it starts
// itself again through the "runas" verb (the stand-in opted in to really start it, elevated, or
// to decline as the user would), and the elevated copy runs the one switch. Start at login
// against the stand-in `schtasks`, the first copy seeing the task come and go; the camera
// class in HKLM, which the stand-in registry keeps read-only below high integrity, from the
// install switches and from the tray's install row. In a loopback-only network namespace, as
// every run of the program.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "desktop_ctl.hpp"
#include "mw/schtasks_sim/records.hpp"
#include "mw/vcam/camera_registration.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;

class Elevation : public AppProcessTest {
 protected:
  Child::Env env(bool elevated) const {
    const char* path = std::getenv("PATH");
    // Tests run as root, which the stand-in counts as elevated: say which this run is.
    return {{"PATH", std::string(MW_BINARY_DIR "/tools/schtasks-sim/bin:") + (path ? path : "")},
            {"MW_WIN_ELEVATED", elevated ? "1" : "0"}};
  }
  void runas(const char* answer) const {
    fs::create_directories(stand_in_root());
    std::ofstream(stand_in_root() / "shell-runas") << answer;
  }
  bool task_exists() const { return fs::exists(schtasks_sim::task_file(stand_in_root(), "Myrtlewave")); }

  // The library the class is registered to (none while it is not), read from the registry
  // files the programs share. The threading model is written last: a half-written
  // registration reads as none.
  std::optional<std::string> registered_library() const {
    win::test::ScopedEnv env;
    env.set("MW_WIN_ROOT", stand_in_root().string());
    if (!win::testing::registry_string(win::hkey_local_machine, vcam::kCameraServerKey, u"ThreadingModel"))
      return std::nullopt;
    return win::testing::registry_string(win::hkey_local_machine, vcam::kCameraServerKey, u"");
  }
  // The elevated copy is not waited for by the program: the test waits for its effect.
  bool registration_becomes(bool registered) const {
    const auto give_up = std::chrono::steady_clock::now() + wait_limit();
    while (registered_library().has_value() != registered) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
  }
  static std::string library() { return program_path("mw_vcam_source.so"); }
};

TEST_F(Elevation, RemovingAnAbsentTaskSucceeds) {
  auto app = start_app({"--remove-logon-task"}, env(true));
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
  EXPECT_FALSE(schtasks_sim::read_calls(stand_in_root()).empty());
  EXPECT_FALSE(task_exists());
}

TEST_F(Elevation, AutostartRoundTripThroughRunas) {
  runas("start");
  auto app = start_app({"--no-tray", "--no-vcam"}, env(false));
  ASSERT_TRUE(app->find(Stream::Out, "Type `help`")) << app->transcript();
  app->send_line("autostart on");
  ASSERT_TRUE(app->find(Stream::Out, "  → autostart on (ok)")) << app->transcript();
  EXPECT_TRUE(task_exists());
  app->send_line("autostart");
  ASSERT_TRUE(app->find(Stream::Out, "  → autostart off (ok)")) << app->transcript();
  EXPECT_FALSE(task_exists());
  runas("decline");
  app->send_line("autostart on");
  ASSERT_TRUE(app->find(Stream::Out, "  → autostart on (failed)")) << app->transcript();
  EXPECT_FALSE(task_exists());
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

TEST_F(Elevation, CameraInstallSwitchesAskForTheAdministratorPrompt) {
  using Lines = std::vector<std::string>;
  // Declined: nothing is registered.
  runas("decline");
  auto declined = start_app({"--install-vcam"}, env(false));
  EXPECT_EQ(declined->wait_exit(), 1) << declined->transcript();
  EXPECT_EQ(declined->lines(Stream::Err), Lines{"  cancelled — the camera was not registered."});
  EXPECT_TRUE(declined->lines(Stream::Out).empty()) << declined->transcript();
  EXPECT_FALSE(registered_library());

  // Accepted: the first copy ends at once with 0 and says nothing; the elevated copy registers
  // the library beside the program. Install wins over the uninstall switch given with it.
  runas("start");
  auto accepted = start_app({"--uninstall-vcam", "--install-vcam"}, env(false));
  EXPECT_EQ(accepted->wait_exit(), 0) << accepted->transcript();
  EXPECT_TRUE(accepted->lines(Stream::Out).empty() && accepted->lines(Stream::Err).empty()) << accepted->transcript();
  ASSERT_TRUE(registration_becomes(true));
  EXPECT_EQ(registered_library(), library());

  // Registered already: done without a prompt, even when the prompt would be declined.
  runas("decline");
  auto again = start_app({"--install-vcam"}, env(false));
  EXPECT_EQ(again->wait_exit(), 0) << again->transcript();
  EXPECT_TRUE(again->lines(Stream::Out).empty() && again->lines(Stream::Err).empty()) << again->transcript();

  // The plain uninstall: the per-user part here, the machine part by the elevated copy.
  auto kept = start_app({"--uninstall-vcam"}, env(false));
  EXPECT_EQ(kept->wait_exit(), 1) << kept->transcript();
  EXPECT_EQ(kept->lines(Stream::Err), Lines{"  Some parts could not be removed. Run it once more as administrator."});
  EXPECT_EQ(registered_library(), library());
  runas("start");
  auto removed = start_app({"--uninstall-vcam"}, env(false));
  EXPECT_EQ(removed->wait_exit(), 0) << removed->transcript();
  // The stand-in starts the elevated copy on the same console, so its own line may follow.
  ASSERT_FALSE(removed->lines(Stream::Out).empty()) << removed->transcript();
  EXPECT_EQ(removed->lines(Stream::Out).front(), "  Removed cleanly.");
  EXPECT_TRUE(removed->lines(Stream::Err).empty()) << removed->transcript();
  EXPECT_TRUE(registration_becomes(false));

  // Nothing left to remove: no prompt is needed.
  runas("decline");
  auto nothing = start_app({"--uninstall-vcam"}, env(false));
  EXPECT_EQ(nothing->wait_exit(), 0) << nothing->transcript();
  EXPECT_EQ(nothing->lines(Stream::Out), Lines{"  Removed cleanly."});
}

TEST_F(Elevation, TheTraysInstallRowRegistersThroughTheElevatedCopy) {
  const std::string port = std::to_string(free_loopback_port());
  auto phone = start_phone({"--port", port, "--apply-features", "--script", "features,wait:60s"});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  const std::string socket = folder("desktop.sock").string();
  Child::Env e = env(false);
  e["MW_WIN_DESKTOP_SOCKET"] = socket;
  auto app = start_app({"--no-vcam", "--connect", "127.0.0.1:" + port}, e);
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();
  const DesktopCtl user(socket);

  runas("decline");
  ASSERT_TRUE(user.choose(121)) << user.open_menu();
  EXPECT_TRUE(app->wait_line(Stream::Out,
                             "  You declined the administrator prompt, so the virtual camera is not installed. This "
                             "row will be here when you want it."))
      << app->transcript();
  EXPECT_FALSE(registered_library());

  runas("start");
  ASSERT_TRUE(user.choose(121)) << user.open_menu();
  EXPECT_TRUE(app->wait_line(Stream::Out, "  administrator prompt accepted - confirming the registration"))
      << app->transcript();
  EXPECT_TRUE(registration_becomes(true));
  EXPECT_EQ(registered_library(), library());
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

}  // namespace
}  // namespace mw::e2e
