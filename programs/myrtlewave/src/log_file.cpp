#include "mw/app/log_file.hpp"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <fstream>
#include <mutex>
#include <system_error>

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/console.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/message_box.hpp"
#include "mw/win/process.hpp"
#include "mw/win/stack_trace.hpp"

namespace fs = std::filesystem;

namespace mw::app {
namespace {

// One lock around the cut and the append, so two lines never interleave.
std::mutex g_log_mutex;
// Only the first failure of the process puts up a box; later ones are in the log and reports.
std::atomic<bool> g_first_crash_shown{false};

// Cut in place rather than by replacing the file: a run without a terminal has the log as its
// standard output and error, and those must keep pointing at the live log after a cut.
void cut_if_large(const fs::path& log) {
  std::error_code ec;
  const auto size = fs::file_size(log, ec);
  if (ec || size <= kLogCutAbove) return;
  auto text = read_file(log);
  if (!text || text->size() <= kLogKeepBytes) return;
  const std::string_view tail = std::string_view(*text).substr(text->size() - kLogKeepBytes);
  std::FILE* f = mw::open_file(log, "r+b");
  if (f == nullptr) return;
  const bool written = std::fwrite(tail.data(), 1, tail.size(), f) == tail.size();
  if (std::fclose(f) == 0 && written) fs::resize_file(log, tail.size(), ec);
}

}  // namespace

std::optional<fs::path> log_file_path() {
  if (auto folder = win::product_folder("LOCALAPPDATA")) return *folder / "Myrtlewave.log";
  if (auto home = win::get_environment_variable("HOME"); home && fs::path(*home).is_absolute())
    return fs::path(*home) / "Library/Logs" / win::kProductFolderName / "Myrtlewave.log";
  return std::nullopt;
}

void append_log_line_to(const fs::path& log, std::string_view text, std::uint64_t unix_seconds) {
  std::lock_guard lock(g_log_mutex);
  if (log.has_parent_path()) (void)mw::create_directories(log.parent_path());
  cut_if_large(log);
  std::FILE* f = mw::open_file(log, "ab");
  if (f == nullptr) return;
  const std::string line = fmt::format("[{}] {}\n", unix_seconds, text);
  (void)std::fwrite(line.data(), 1, line.size(), f);
  std::fclose(f);
}

void append_log_line(std::string_view text) {
  if (auto log = log_file_path()) append_log_line_to(*log, text, unix_seconds_now());
}

void redirect_console_to_log() {
  win::DWORD ids[2] = {0, 0};
  if (win::get_console_process_list(ids, 2) != 1) return;
  const win::HANDLE out = win::get_std_handle(win::std_output_handle);
  win::DWORD mode = 0;
  const auto log = log_file_path();
  if (log && out != win::NULL_HANDLE && out != win::invalid_handle_value && win::get_console_mode(out, &mode)) {
    (void)mw::create_directories(log->parent_path());
    const win::HANDLE file =
        win::create_file(*log, win::file_append_data,
                         win::file_share_read | win::file_share_write | win::file_share_delete, nullptr,
                         win::CreationDisposition::OpenAlways, win::file_attribute_normal);
    if (file != win::invalid_handle_value) {
      // The handle stays open for the life of the process: it is the standard output now.
      (void)win::set_std_handle(win::std_output_handle, file);
      (void)win::set_std_handle(win::std_error_handle, file);
    }
  }
  // Nobody else is on this console, so its window would only stand empty.
  (void)win::free_console();
}

void log_startup_banner(int argument_count) {
  append_log_line(fmt::format("Myrtlewave {} starting ({} args, pid {})", kProductVersion,
                              argument_count, static_cast<long>(win::get_current_process_id())));
}

std::string crash_report_text(const CrashInfo& info, std::uint64_t unix_seconds, long pid) {
  return fmt::format(
      "Myrtlewave crash\nwhen: {} (unix)\npid: {}\nwhere: {}\nmessage: {}\n\nbacktrace:\n{}\n",
      unix_seconds, pid, info.location, info.message, info.backtrace);
}

fs::path crash_report_path(const fs::path& log, std::uint64_t unix_seconds, long pid) {
  const fs::path folder = log.has_parent_path() ? log.parent_path() / "crashes" : fs::path("crashes");
  return folder / fmt::format("crash-{}-{}.txt", unix_seconds, pid);
}

std::optional<fs::path> write_crash_report_at(const std::optional<fs::path>& log, const CrashInfo& info,
                                              std::atomic<bool>& box_shown) {
  std::optional<fs::path> written;
  if (log) {
    append_log_line_to(*log, fmt::format("PANIC at {}: {}", info.location, info.message), unix_seconds_now());
    const std::uint64_t now = unix_seconds_now();
    const long pid = static_cast<long>(win::get_current_process_id());
    const fs::path path = crash_report_path(*log, now, pid);
    if (mw::create_directories(path.parent_path()) && write_file_atomic(path, crash_report_text(info, now, pid)))
      written = path;
  }
  // Modal on the failing thread: it waits for the user, the rest of the program goes on.
  if (!box_shown.exchange(true)) {
    const std::string text = fmt::format(
        "Myrtlewave hit a problem and a part of it may have stopped working.\n\n{}\n\n"
        "A report was written to:\n{}\n\nYou can keep using the app; if it misbehaves, "
        "restart it from the Start menu.",
        info.message, written ? written->string() : log ? log->string() : "(nowhere: neither LOCALAPPDATA nor HOME names a folder)");
    (void)win::message_box(nullptr, utf8_to_utf16_lossy(text), u"Myrtlewave", win::mb_iconerror);
  }
  return written;
}

std::optional<fs::path> write_crash_report(const CrashInfo& info) {
  return write_crash_report_at(log_file_path(), info, g_first_crash_shown);
}

std::string capture_backtrace() {
  // Frame 0 is this function.
  const auto frames = win::capture_stack_back_trace(0, 64);
  std::string out;
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (i != 0) out += '\n';
    out += fmt::format("{:4}: {}", i, frames[i]);
  }
  return out;
}

CrashInfo crash_info_from_current_exception(std::string location) {
  return crash_info_from_exception(std::current_exception(), std::move(location));
}

CrashInfo crash_info_from_exception(std::exception_ptr error, std::string location) {
  CrashInfo info{std::move(location), "<non-string payload>", capture_backtrace()};
  try {
    if (error) std::rethrow_exception(error);
  } catch (const std::exception& e) {
    info.message = e.what();
  } catch (const std::string& s) {
    info.message = s;
  } catch (const char* s) {
    info.message = s;
  } catch (...) {
  }
  return info;
}

namespace {

std::terminate_handler g_previous_terminate = nullptr;

void on_terminate() {
  CrashInfo info = std::current_exception()
                       ? crash_info_from_current_exception()
                       : CrashInfo{"unknown", "terminate called without an active exception",
                                   capture_backtrace()};
  (void)write_crash_report(info);
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

void on_fatal_signal(int sig) {
  // Best effort: the report is worth more than strict signal safety at this point.
  std::signal(sig, SIG_DFL);
  (void)write_crash_report(
      CrashInfo{"unknown", fmt::format("fatal signal {}", sig), capture_backtrace()});
  std::raise(sig);
}

}  // namespace

void install_crash_hook() {
  g_previous_terminate = std::set_terminate(on_terminate);
  for (int sig : {SIGSEGV, SIGFPE, SIGILL}) std::signal(sig, on_fatal_signal);
#ifdef SIGBUS  // no such signal on Windows
  std::signal(SIGBUS, on_fatal_signal);
#endif
}

[[noreturn]] void fatal(std::string_view message, std::source_location where) {
  (void)write_crash_report(CrashInfo{
      fmt::format("{}:{}:{}", where.file_name(), where.line(), where.column()),
      std::string(message), capture_backtrace()});
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::_Exit(101);
}

void run_guarded(const std::function<void()>& body) {
  try {
    body();
  } catch (...) {
    (void)write_crash_report(crash_info_from_current_exception());
  }
}

std::thread spawn_guarded(std::function<void()> body) {
  return std::thread([body = std::move(body)] { run_guarded(body); });
}

}  // namespace mw::app
