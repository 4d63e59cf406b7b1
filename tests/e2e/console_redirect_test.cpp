// Where the program's console lines go: a run that is alone on its console (started from the
// Start menu, at logon, by the updater) appends them to its log file and lets the console go; a
// run that shares its console with a terminal keeps them on standard output and error.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "app_fixture.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConsoleRedirect : public AppProcessTest {
 protected:
  static Child::Env alone() { return {{"MW_WIN_CONSOLE", "alone"}}; }
  std::string log() const { return read_file(log_path()).value_or(""); }
  // Waits until the log holds `needle`.
  bool log_reaches(std::string_view needle) const {
    const auto deadline = std::chrono::steady_clock::now() + wait_limit();
    while (log().find(needle) == std::string::npos) {
      if (std::chrono::steady_clock::now() >= deadline) return false;
      std::this_thread::sleep_for(20ms);
    }
    return true;
  }
};

TEST_F(ConsoleRedirect, OneShotModesWriteToTheLogOnlyWhenAloneOnTheConsole) {
  struct Case {
    std::vector<std::string> args;
    int status;
    Stream stream;
    std::string line;
  };
  const Case cases[] = {
      {{"--version"}, 0, Stream::Out, "myrtlewave 1.0.22"},
      {{"--selftest"}, 1, Stream::Err, "This build has no self-test — a release build does not ship the fake iPhone."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    fs::create_directories(log_path().parent_path());
    ASSERT_TRUE(write_file_atomic(log_path(), "earlier\n"));

    // From a terminal: on the program's own stream, the log untouched.
    auto shared = start_app(c.args);
    EXPECT_EQ(shared->wait_exit(), c.status) << shared->transcript();
    EXPECT_TRUE(shared->find(c.stream, c.line, 0, 0ms)) << shared->transcript();
    EXPECT_EQ(log(), "earlier\n");

    // Alone: appended to the log as written, nothing on the pipes.
    auto lone = start_app(c.args, alone());
    EXPECT_EQ(lone->wait_exit(), c.status) << lone->transcript();
    EXPECT_TRUE(lone->lines(Stream::Out).empty()) << lone->transcript();
    EXPECT_TRUE(lone->lines(Stream::Err).empty()) << lone->transcript();
    const std::string text = log();
    ASSERT_TRUE(text.starts_with("earlier\n" + c.line)) << text;
    EXPECT_TRUE(text.ends_with("\n")) << text;
  }
}

// The whole normal run alone: the log folder is made, the start-up line is time-stamped and the
// console lines are not, and cutting a long log on the way keeps them going to the live file.
TEST_F(ConsoleRedirect, ANormalRunAloneWritesItsConsoleToTheCutLog) {
  fs::create_directories(log_path().parent_path());
  std::string old;
  for (std::size_t i = 0; old.size() < 262145; ++i) old += "old line " + std::to_string(i) + "\n";
  old.resize(262145);
  ASSERT_TRUE(write_file_atomic(log_path(), old));

  auto app = start_app({"--no-tray"}, alone());
  ASSERT_TRUE(log_reaches("Type `help` for live iPhone feature commands.\n")) << log().substr(131072);
  // The console reader still takes lines from standard input.
  app->send_line("quit");
  EXPECT_EQ(app->wait_exit(), 0) << log().substr(131072);
  EXPECT_TRUE(app->lines(Stream::Out).empty()) << app->transcript();
  EXPECT_TRUE(app->lines(Stream::Err).empty()) << app->transcript();

  const std::string text = log();
  ASSERT_GT(text.size(), 131072u);
  EXPECT_EQ(text.substr(0, 131072), old.substr(old.size() - 131072));
  const std::string run = text.substr(131072);
  EXPECT_TRUE(std::regex_search(run, std::regex(R"(^\[\d+\] Myrtlewave 1\.0\.22 starting \(2 args, pid \d+\)\n)"
                                                R"(Myrtlewave for Windows v1\.0\.22\n)")))
      << run;
  EXPECT_NE(run.find("\nShutting down…\n"), std::string::npos) << run;
}

}  // namespace
}  // namespace mw::e2e
