// Start at login switched from the running, unelevated program: it starts itself again through
// the "runas" verb (the stand-in opted in to really start it, elevated), the elevated copy runs
// the logon-task switch against the stand-in `schtasks`, and the first copy sees the task come
// and go. In a loopback-only network namespace, as every run of the program.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "app_fixture.hpp"
#include "mw/schtasks_sim/records.hpp"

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

}  // namespace
}  // namespace mw::e2e
