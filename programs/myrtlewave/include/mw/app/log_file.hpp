// The per-user log file and the crash reports beside it.
#pragma once

#include <atomic>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <thread>

namespace mw::app {

// Above this size the log is cut to its last kLogKeepBytes before a time-stamped append.
inline constexpr std::uintmax_t kLogCutAbove = 262144;
inline constexpr std::uintmax_t kLogKeepBytes = 131072;

// LOCALAPPDATA/Myrtlewave/Myrtlewave.log; HOME/Library/Logs/Myrtlewave/Myrtlewave.log without a
// usable LOCALAPPDATA; nothing when neither names an absolute folder (the program then keeps no
// log rather than one in whatever folder it was started from). Creates nothing.
std::optional<std::filesystem::path> log_file_path();

// "[<unix seconds>] <text>\n" appended to `log` after the size rule; every failure is silent.
// Calls from several threads never interleave.
void append_log_line_to(const std::filesystem::path& log, std::string_view text,
                        std::uint64_t unix_seconds);
void append_log_line(std::string_view text);

// A run that is alone on its console (started from the Start menu, at logon, by the updater)
// writes its console lines to the end of the log file instead, as they are, and lets the
// console go; a run that shares its console (a terminal's) keeps it. Every failure leaves the
// console lines where they were.
void redirect_console_to_log();

// "Myrtlewave 1.0.22 starting (<argc> args, pid <pid>)".
void log_startup_banner(int argument_count);

// What a crash report says about one failure.
struct CrashInfo {
  std::string location;  // file:line:column, or "unknown"
  std::string message;   // "<non-string payload>" when the failure carried no text
  std::string backtrace;
};

// The report's text, and the report path for a log file, time and process id.
std::string crash_report_text(const CrashInfo& info, std::uint64_t unix_seconds, long pid);
std::filesystem::path crash_report_path(const std::filesystem::path& log, std::uint64_t unix_seconds,
                                        long pid);

// The crash hook's body: a "PANIC at" log line, the report file (crashes/ beside the log), and,
// when it turns `box_shown` from false to true, an error box naming the report (the log when
// there is none), which waits for the user. Returns the report's path, or nothing when it could
// not be written (always so without a log). write_crash_report holds the process's one flag.
std::optional<std::filesystem::path> write_crash_report_at(const std::optional<std::filesystem::path>& log,
                                                           const CrashInfo& info,
                                                           std::atomic<bool>& box_shown);
std::optional<std::filesystem::path> write_crash_report(const CrashInfo& info);

// A backtrace of the calling thread, one frame per line.
std::string capture_backtrace();

// The CrashInfo of an exception, and of the exception being handled (inside a catch block).
CrashInfo crash_info_from_exception(std::exception_ptr error, std::string location = "unknown");
CrashInfo crash_info_from_current_exception(std::string location = "unknown");

// Installs the std::terminate handler and the fatal-signal hook, both of which write a report
// before the process ends. Called once, first thing of the normal run.
void install_crash_hook();

// A broken invariant: writes the report at the caller's location and ends the process.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location where = std::source_location::current());

// Runs `body`, reporting an exception that escapes it like a crash of that thread alone: the
// thread ends, the rest of the process goes on. Every worker thread starts through it.
void run_guarded(const std::function<void()>& body);
std::thread spawn_guarded(std::function<void()> body);

}  // namespace mw::app
