#include "mw/app/log_file.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include "mw/base/files.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

class LogFile : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-log-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    log = dir / "Myrtlewave.log";
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir, log;
  win::testing::SimulatedMachine machine_;
};

TEST_F(LogFile, PathFollowsLocalAppDataThenHome) {
  win::testing::set_environment_override("LOCALAPPDATA", "/l");
  EXPECT_EQ(log_file_path(), fs::path("/l/Myrtlewave/Myrtlewave.log"));
  win::testing::set_environment_override("LOCALAPPDATA", std::nullopt);
  win::testing::set_environment_override("HOME", "/h");
  EXPECT_EQ(log_file_path(), fs::path("/h/Library/Logs/Myrtlewave/Myrtlewave.log"));
  win::testing::set_environment_override("HOME", std::nullopt);
  EXPECT_EQ(log_file_path(), fs::path("./Myrtlewave.log"));
}

TEST_F(LogFile, CutsAboveTheLimitToTheLastPart) {
  // Exactly at the limit: kept whole.
  std::string body(kLogCutAbove, 'a');
  body.back() = 'z';
  ASSERT_TRUE(write_file_atomic(log, body));
  append_log_line_to(log, "first", 17);
  EXPECT_EQ(*read_file(log), body + "[17] first\n");

  // One byte more than the limit: the last 128 KiB stay, then the new line.
  std::string big(kLogCutAbove + 1, 'b');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_file_atomic(log, big));
  append_log_line_to(log, "second", 18);
  EXPECT_EQ(*read_file(log), big.substr(big.size() - kLogKeepBytes) + "[18] second\n");
}

TEST_F(LogFile, ReportFormatAndPath) {
  EXPECT_EQ(crash_report_text({"a.cpp:3:9", "boom", "  0: f"}, 100, 42),
            "Myrtlewave crash\nwhen: 100 (unix)\npid: 42\nwhere: a.cpp:3:9\nmessage: boom\n\n"
            "backtrace:\n  0: f\n");
  EXPECT_EQ(crash_report_path(log, 100, 42), dir / "crashes" / "crash-100-42.txt");
  EXPECT_EQ(crash_report_path("Myrtlewave.log", 1, 2), fs::path("crashes/crash-1-2.txt"));
}

TEST_F(LogFile, WorkerThreadFailureWritesAReportAndTheProcessGoesOn) {
  win::testing::set_environment_override("LOCALAPPDATA", dir.string());
  const fs::path product_log = dir / "Myrtlewave" / "Myrtlewave.log";
  std::thread worker = spawn_guarded([] { throw std::runtime_error("worker broke"); });
  worker.join();
  std::thread odd = spawn_guarded([] { throw 42; });
  odd.join();

  const std::string text = *read_file(product_log);
  EXPECT_NE(text.find("] PANIC at unknown: worker broke\n"), std::string::npos);
  EXPECT_NE(text.find("] PANIC at unknown: <non-string payload>\n"), std::string::npos);
  std::vector<fs::path> reports;
  for (const auto& e : fs::directory_iterator(dir / "Myrtlewave" / "crashes")) reports.push_back(e.path());
  ASSERT_FALSE(reports.empty());
  const std::string report = *read_file(reports.front());
  EXPECT_TRUE(report.starts_with("Myrtlewave crash\nwhen: "));
  EXPECT_NE(report.find("\nbacktrace:\n"), std::string::npos);
}

TEST_F(LogFile, NoReportFileWhenTheCrashFolderCannotBeMade) {
  ASSERT_TRUE(write_file_atomic(dir / "crashes", "a file in the way"));
  EXPECT_EQ(write_crash_report_at(log, {"x.cpp:1:1", "late", ""}), std::nullopt);
  EXPECT_NE(read_file(log)->find("] PANIC at x.cpp:1:1: late\n"), std::string::npos);
}

}  // namespace
}  // namespace mw::app
