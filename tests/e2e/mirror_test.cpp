// The display mirror end to end: the simulated phone asks for the extended display and turns,
// the fake display driver makes the monitor and writes stamped pictures into the display ring,
// and the phone decodes the screen stream it gets back. Without a driver the phone hears
// "unavailable".
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string extend_step(int width, int height) {
  return "screenControl:{\"command\":\"extend\",\"display\":{\"pixelWidth\":" + std::to_string(width) +
         ",\"pixelHeight\":" + std::to_string(height) + ",\"pointWidth\":" + std::to_string(width / 3) +
         ",\"pointHeight\":" + std::to_string(height / 3) + ",\"nativePixelWidth\":" + std::to_string(width) +
         ",\"nativePixelHeight\":" + std::to_string(height) + "}}";
}

// The stamps of the decoded pictures of one size, in order.
std::vector<unsigned> stamps_of(const std::vector<std::string>& lines, const std::string& size) {
  std::vector<unsigned> out;
  const std::regex picture(R"(screen picture \d+ (\d+x\d+) stamp=(\d+))");
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, picture) && m[1] == size) out.push_back(static_cast<unsigned>(std::stoul(m[2])));
  }
  return out;
}

class Mirror : public AppProcessTest {
 protected:
  fs::path script_file() const { return fs::path(home.path()) / "script.txt"; }
  fs::path driver_log() const { return fs::path(home.path()) / "driver.log"; }

  std::unique_ptr<Child> start_driver(std::vector<std::string> args) const {
    args.insert(args.begin(), program_path("fake-display-driver"));
    return std::make_unique<Child>(ns.wrap(std::move(args)), app_env());
  }
  // The phone plays `script` against the program; both are running when it is done.
  std::pair<std::unique_ptr<Child>, std::unique_ptr<Child>> run_script(const std::string& script) {
    EXPECT_TRUE(write_file_atomic(script_file(), script));
    auto phone = start_phone({"--port", "8765", "--script-file", script_file().string()});
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
    auto app = start_app({"--no-tray", "--connect", "127.0.0.1:8765"});
    EXPECT_TRUE(phone->wait_line(Stream::Out, "state: script done", 60s)) << phone->transcript() << app->transcript();
    return {std::move(phone), std::move(app)};
  }
  std::vector<std::string> driver_commands() const {
    std::vector<std::string> out;
    std::ifstream in(driver_log());
    for (std::string line; std::getline(in, line);) out.push_back(line);
    return out;
  }
};

TEST_F(Mirror, ExtendedDisplayTurnsWithThePhone) {
  auto driver = start_driver({"--fps", "10", "--log", driver_log().string()});
  ASSERT_TRUE(driver->wait_line(Stream::Out, "listening: ")) << driver->transcript();
  auto [phone, app] =
      run_script("wait:1s\n" + extend_step(1179, 2556) + "\nwait:4s\n" + extend_step(2556, 1179) + "\nwait:4s\n");

  // The driver answered at start-up, so the phone was told the PC can extend its desktop.
  const auto offered = phone->wait_line(Stream::Out, "capabilities: ", 0ms);
  ASSERT_TRUE(offered) << phone->transcript();
  EXPECT_NE(offered->find("extendedDisplay"), std::string::npos) << *offered;

  const auto first = app->find(Stream::Out, "  mirror: extended display started");
  ASSERT_TRUE(first) << app->transcript();
  EXPECT_TRUE(app->find(Stream::Out, "  mirror: extended display started", *first + 1)) << app->transcript();

  // Odd sides lose their last column or row on the way to the encoder; the pictures are the
  // driver's, in the order it wrote them. (The newest picture may come twice when the turn
  // starts the new mirror thread: each thread begins with the ring's newest.)
  const auto lines = phone->lines(Stream::Out);
  for (const std::string size : {"1178x2556", "2556x1178"}) {
    const auto stamps = stamps_of(lines, size);
    ASSERT_GE(stamps.size(), 3u) << size << "\n" << phone->transcript();
    for (std::size_t i = 1; i < stamps.size(); ++i) EXPECT_GE(stamps[i], stamps[i - 1]) << size;
    EXPECT_GT(stamps.back(), stamps.front()) << size;
  }
  EXPECT_TRUE(phone->find(Stream::Out, R"("windowId":"extended:1179x2556")", 0, 0ms)) << phone->transcript();
  EXPECT_TRUE(phone->find(Stream::Out, R"("windowId":"extended:2556x1179")", 0, 0ms)) << phone->transcript();

  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
  // Start-up asked once; the turn removed the monitor before the new size; the exit left the
  // extended display.
  EXPECT_EQ(driver_commands(), (std::vector<std::string>{"PING", "MONITOR 1179 2556", "MONITOR OFF",
                                                         "MONITOR 2556 1179", "MONITOR OFF"}))
      << app->transcript();
}

TEST_F(Mirror, NoDriverMeansUnavailable) {
  auto [phone, app] = run_script("wait:1s\n" + extend_step(1179, 2556) + "\nwait:1500ms\n");
  const auto offered = phone->wait_line(Stream::Out, "capabilities: ", 0ms);
  ASSERT_TRUE(offered) << phone->transcript();
  EXPECT_EQ(offered->find("extendedDisplay"), std::string::npos) << *offered;
  EXPECT_TRUE(app->find(Stream::Out, "  mirror: extended display unavailable — virtual display driver is not running"))
      << app->transcript();
  EXPECT_TRUE(app->find(Stream::Err,
                        "  mirror: Extended display failed to come back after the rotation (virtual display driver "
                        "is not running); toggle it off and on"))
      << app->transcript();
  const auto info = phone->find(Stream::Out, "recv ScreenInfo", 0, 0ms);
  ASSERT_TRUE(info) << phone->transcript();
  const std::string line = phone->lines(Stream::Out)[*info];
  EXPECT_NE(line.find(R"("status":"unavailable")"), std::string::npos) << line;
  EXPECT_NE(line.find(R"("detail":"virtual display driver)"), std::string::npos) << line;  // the log cuts it
  EXPECT_FALSE(phone->find(Stream::Out, "recv ScreenVideo", 0, 0ms)) << phone->transcript();
  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << app->transcript();
}

}  // namespace
}  // namespace mw::e2e
