// The display mirror end to end: the simulated phone asks for the extended display and turns,
// the fake display driver makes the monitor and writes stamped pictures into the display ring,
// and the phone decodes the screen stream it gets back. Without a driver the phone hears
// "unavailable"; a driver that misbehaves gives no pictures and leaves the program running.
// On the simulated desktop a window is mirrored, then one that never gives a picture falls
// back to the desktop.
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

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

std::string select_step(const std::string& window_id) {
  return R"(screenControl:{"command":"select","windowId":")" + window_id + R"("})";
}

// The sizes of the decoded pictures, in order, one entry per run of equal sizes.
std::vector<std::string> picture_sizes(const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  const std::regex picture(R"(screen picture \d+ (\d+x\d+) )");
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, picture) && (out.empty() || out.back() != m[1])) out.push_back(m[1]);
  }
  return out;
}

std::size_t count_containing(const std::vector<std::string>& lines, std::string_view needle) {
  return static_cast<std::size_t>(
      std::ranges::count_if(lines, [&](const std::string& l) { return l.find(needle) != std::string::npos; }));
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
  std::pair<std::unique_ptr<Child>, std::unique_ptr<Child>> run_script(const std::string& script,
                                                                       std::vector<std::string> phone_args = {}) {
    EXPECT_TRUE(write_file_atomic(script_file(), script));
    phone_args.insert(phone_args.begin(), {"--port", "8765", "--script-file", script_file().string()});
    auto phone = start_phone(std::move(phone_args));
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
  const fs::path drawn = fs::path(home.path()) / "drawn.txt", shown = fs::path(home.path()) / "shown.txt";
  auto driver = start_driver({"--fps", "10", "--log", driver_log().string(), "--stamp-log", drawn.string()});
  ASSERT_TRUE(driver->wait_line(Stream::Out, "listening: ")) << driver->transcript();
  auto [phone, app] =
      run_script("wait:1s\n" + extend_step(1179, 2556) + "\nwait:4s\n" + extend_step(2556, 1179) + "\nwait:4s\n",
                 {"--screen-stamp-log", shown.string()});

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

  // The latency logs (the benchmark's): every stamp the phone showed was drawn by then, on the
  // one monotonic clock, and each screen picture line seen so far has its log line.
  const auto times = [](const fs::path& file) {
    std::vector<std::pair<unsigned long long, long long>> out;  // stamp, nanoseconds
    std::ifstream in(file);
    for (std::pair<unsigned long long, long long> row; in >> row.first >> row.second;) out.push_back(row);
    return out;
  };
  const auto drawn_at = times(drawn), shown_at = times(shown);
  EXPECT_GE(shown_at.size(), stamps_of(lines, "1178x2556").size() + stamps_of(lines, "2556x1178").size());
  for (const auto& [stamp, at] : shown_at)
    EXPECT_TRUE(std::ranges::any_of(drawn_at, [&](const auto& d) { return d.first == stamp && d.second < at; }))
        << "stamp " << stamp << " shown at " << at << " before it was drawn";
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

// Each misbehaviour of the driver's pipe: what the probe says and its exit status. A silent
// driver is given up after the request's time limit.
TEST_F(Mirror, ProbeAgainstMisbehavingDrivers) {
  struct Case {
    std::vector<std::string> driver;
    std::string line;
    int status;
  };
  const std::string present = "Myrtlewave Display driver present — protocol version ";
  const std::string absent = "Myrtlewave Display driver not found — extended display unavailable.";
  for (const Case& c : {Case{{"--version", "7"}, present + "7", 0},
                        Case{{"--reply", "PONG 9", "--no-line-feed"}, present + "9", 0},
                        Case{{"--reply", "HELLO 1"}, absent, 1}, Case{{"--reply", "PONG 1x"}, absent, 1},
                        Case{{"--silent"}, absent, 1}}) {
    const std::string what = fmt::format("{}", fmt::join(c.driver, " "));
    auto driver = start_driver(c.driver);
    ASSERT_TRUE(driver->wait_line(Stream::Out, "listening: ")) << what << "\n" << driver->transcript();
    const auto started = std::chrono::steady_clock::now();
    auto app = start_app({"--vdisplay-probe"});
    EXPECT_EQ(app->wait_exit(), c.status) << what << "\n" << app->transcript();
    EXPECT_TRUE(app->find(Stream::Out, c.line, 0, 0ms)) << what << "\n" << app->transcript();
    if (c.driver.front() == "--silent") {
      EXPECT_GE(std::chrono::steady_clock::now() - started, 2s) << what;
    }
    EXPECT_TRUE(driver->wait_line(Stream::Out, "command: PING", 0ms)) << what << "\n" << driver->transcript();
    driver.reset();
  }
}

// A ring that never moves gives its one picture once; an unreadable ring gives none. Either
// way the program keeps running and quits cleanly. One program per case: a new phone is a
// new pairing.
struct RingCase {
  std::vector<std::string> driver;
  std::size_t pictures;
};

class MisbehavingDisplayRing : public Mirror, public ::testing::WithParamInterface<RingCase> {};

TEST_P(MisbehavingDisplayRing, LeavesTheProgramRunning) {
  auto args = GetParam().driver;
  args.insert(args.end(), {"--fps", "20", "--log", driver_log().string()});
  auto driver = start_driver(args);
  ASSERT_TRUE(driver->wait_line(Stream::Out, "listening: ")) << driver->transcript();
  auto [phone, app] = run_script("wait:1s\n" + extend_step(640, 400) + "\nwait:2500ms\n");
  EXPECT_TRUE(app->find(Stream::Out, "  mirror: extended display started", 0, 0ms)) << app->transcript();
  EXPECT_EQ(count_containing(phone->lines(Stream::Out), "recv ScreenVideo"), GetParam().pictures)
      << phone->transcript();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
  EXPECT_EQ(driver_commands(), (std::vector<std::string>{"PING", "MONITOR 640 400", "MONITOR OFF"}));
}

INSTANTIATE_TEST_SUITE_P(Driver, MisbehavingDisplayRing,
                         ::testing::Values(RingCase{{"--repeat-sequence"}, 1},
                                           RingCase{{"--bad-stride", "--repeat-sequence"}, 0},
                                           RingCase{{"--short-file"}, 0}));

// The phone mirrors the front window, then picks a window that never gives a picture: after
// 1.8 s the desktop is sent in its place, announced as "display"; picking the first window
// again ends the fallback. The mirror runs long enough for its statistics lines, which the
// clean shutdown must let pass.
TEST_F(Mirror, WindowThenTheDesktopFallback) {
  using nlohmann::json;
  fs::create_directories(stand_in_root());
  const json desktop = {
      {"screen", {0, 0, 1280, 720}},
      {"processes", {{{"pid", 4100}, {"image", "/sim/Editor/editor.exe"}}, {{"pid", 4200}, {"image", "/sim/Form/form.exe"}}}},
      {"windows",
       {{{"handle", 0x1100}, {"pid", 4100}, {"title", "notes - Editor"}, {"rect", {100, 100, 740, 580}},
         {"fill", "#2a5d8f"}, {"foreground", true}},
        // No width: it never gives a picture.
        {{"handle", 0x1200}, {"pid", 4200}, {"title", "Form"}, {"rect", {300, 200, 300, 500}}}}},
  };
  ASSERT_TRUE(write_file_atomic(stand_in_root() / "desktop.json", desktop.dump()));
  const std::string editor = fmt::format("4100:{}", 0x1100), form = fmt::format("4200:{}", 0x1200);
  auto [phone, app] = run_script("wait:1s\nscreenControl:{\"command\":\"start\"}\nwait:1500ms\n" +
                                 select_step(form) + "\nwait:3s\n" + select_step(editor) + "\nwait:1500ms\n");

  const auto lines = phone->lines(Stream::Out);
  EXPECT_EQ(picture_sizes(lines), (std::vector<std::string>{"640x480", "1280x720", "640x480"})) << phone->transcript();
  // The announcements in order: the editor, the form without a picture, the desktop, the editor.
  std::vector<std::string> ids;
  const std::regex announced(R"re(recv ScreenInfo .*"windowId":"([^"]*)")re");
  for (const auto& line : lines) {
    std::smatch m;
    if (std::regex_search(line, m, announced) && (ids.empty() || ids.back() != m[1])) ids.push_back(m[1]);
  }
  EXPECT_EQ(ids, (std::vector<std::string>{editor, form, "display", editor})) << phone->transcript();
  EXPECT_TRUE(app->find(Stream::Out, "  NO frames 1.8s after start window=" + form + " → display fallback", 0, 0ms))
      << app->transcript();
  EXPECT_TRUE(app->find(Stream::Out, "  [mirror] fps=", 0, 0ms)) << app->transcript();
  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

}  // namespace
}  // namespace mw::e2e
