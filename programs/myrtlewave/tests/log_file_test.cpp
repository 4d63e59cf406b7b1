#include "mw/app/log_file.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <stdexcept>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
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
  // Neither names an absolute folder: no log at all, rather than one in the current folder.
  for (const auto& [local, home] : {std::pair<std::optional<std::string>, std::optional<std::string>>{"", "h"},
                                    {std::nullopt, std::nullopt}, {"l", std::nullopt}}) {
    win::testing::set_environment_override("LOCALAPPDATA", local);
    win::testing::set_environment_override("HOME", home);
    EXPECT_EQ(log_file_path(), std::nullopt);
  }
  append_log_line("nowhere");
  EXPECT_FALSE(fs::exists("Myrtlewave.log"));
}

TEST_F(LogFile, CutsAboveTheLimitToTheLastPart) {
  // Exactly at the limit: kept whole.
  std::string body(kLogCutAbove, 'a');
  body.back() = 'z';
  ASSERT_TRUE(write_file_atomic(log, body));
  append_log_line_to(log, "first", 17);
  EXPECT_EQ(*read_file(log), body + "[17] first\n");

  // One byte more than the limit: the last 128 KiB stay, then the new line. A stream that
  // appends to the log (a run's redirected console) goes on writing to the cut file.
  std::string big(kLogCutAbove + 1, 'b');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
  ASSERT_TRUE(write_file_atomic(log, big));
  const int console = ::open(log.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
  ASSERT_GE(console, 0);
  append_log_line_to(log, "second", 18);
  EXPECT_EQ(::write(console, "console\n", 8), 8);
  ::close(console);
  EXPECT_EQ(*read_file(log), big.substr(big.size() - kLogKeepBytes) + "[18] second\nconsole\n");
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

// The box's text for a failure's message and the file it names.
std::u16string crash_box_text(std::string_view message, const fs::path& named) {
  return utf8_to_utf16_lossy(
      fmt::format("Myrtlewave hit a problem and a part of it may have stopped working.\n\n{}\n\n"
                  "A report was written to:\n{}\n\nYou can keep using the app; if it misbehaves, "
                  "restart it from the Start menu.",
                  message, named.string()));
}

TEST_F(LogFile, OnlyTheFirstFailureOfTheProcessShowsTheErrorBox) {
  std::atomic<bool> shown{false};
  const auto report = write_crash_report_at(log, {"a.cpp:1:2", "first ✓", ""}, shown);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->parent_path(), dir / "crashes");
  EXPECT_TRUE(write_crash_report_at(log, {"a.cpp:3:4", "second", ""}, shown));
  EXPECT_EQ(win::testing::message_box_calls(),
            (std::vector<win::testing::MessageBoxCall>{
                {crash_box_text("first ✓", *report), u"Myrtlewave", win::mb_iconerror}}));
  const std::string text = *read_file(log);
  EXPECT_NE(text.find("] PANIC at a.cpp:1:2: first ✓\n"), std::string::npos);
  EXPECT_NE(text.find("] PANIC at a.cpp:3:4: second\n"), std::string::npos);
}

TEST_F(LogFile, WithoutALogTheBoxStillComesAndSaysSo) {
  std::atomic<bool> shown{false};
  EXPECT_EQ(write_crash_report_at(std::nullopt, {"a.cpp:1:2", "lost", ""}, shown), std::nullopt);
  EXPECT_EQ(win::testing::message_box_calls(),
            (std::vector<win::testing::MessageBoxCall>{
                {crash_box_text("lost", "(nowhere: neither LOCALAPPDATA nor HOME names a folder)"), u"Myrtlewave",
                 win::mb_iconerror}}));
  EXPECT_FALSE(fs::exists("crashes"));
}

TEST_F(LogFile, NoReportFileWhenTheCrashFolderCannotBeMadeAndTheBoxNamesTheLog) {
  ASSERT_TRUE(write_file_atomic(dir / "crashes", "a file in the way"));
  std::atomic<bool> shown{false};
  EXPECT_EQ(write_crash_report_at(log, {"x.cpp:1:1", "late", ""}, shown), std::nullopt);
  EXPECT_NE(read_file(log)->find("] PANIC at x.cpp:1:1: late\n"), std::string::npos);
  EXPECT_EQ(win::testing::message_box_calls(),
            (std::vector<win::testing::MessageBoxCall>{{crash_box_text("late", log), u"Myrtlewave", win::mb_iconerror}}));
}

}  // namespace
}  // namespace mw::app
