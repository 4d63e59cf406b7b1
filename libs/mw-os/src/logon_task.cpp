#include "mw/os/logon_task.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/code_page.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/process.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/sessions.hpp"

namespace mw::os {
namespace {

constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr std::u16string_view kRunValue = u"Myrtlewave";
constexpr std::string_view kNotRun = "could not run schtasks.exe";

// A handle closed when it goes out of scope.
class OwnedHandle {
 public:
  OwnedHandle() = default;
  explicit OwnedHandle(win::HANDLE h) : h_(h) {}
  OwnedHandle(const OwnedHandle&) = delete;
  OwnedHandle& operator=(const OwnedHandle&) = delete;
  ~OwnedHandle() { close(); }
  win::HANDLE* out() { return &h_; }
  win::HANDLE get() const { return h_; }
  void close() {
    if (h_ != win::NULL_HANDLE) win::close_handle(h_);
    h_ = win::NULL_HANDLE;
  }

 private:
  win::HANDLE h_ = win::NULL_HANDLE;
};

std::string read_to_end(win::HANDLE pipe) {
  std::string out;
  char buf[4096];
  win::DWORD n = 0;
  // A pipe's end is a failed read (every writer gone); a read of zero bytes is not the end.
  while (win::read_file(pipe, buf, sizeof buf, &n)) out.append(buf, n);
  return out;
}

// The tool writes its messages in the console's OEM code page.
std::string decode_console_text(std::string_view bytes) {
  if (bytes.empty()) return {};
  std::u16string wide;
  const int needed = win::multi_byte_to_wide_char(win::cp_oemcp, 0, bytes, {});
  if (needed > 0) {
    wide.resize(static_cast<std::size_t>(needed));
    const int got = win::multi_byte_to_wide_char(win::cp_oemcp, 0, bytes, wide);
    wide.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
  }
  if (!wide.empty()) return utf16_to_utf8_lossy(wide);
  return to_valid_utf8(bytes);
}

std::string_view strip_outer_quotes(std::string_view s) {
  while (s.starts_with('"')) s.remove_prefix(1);
  while (s.ends_with('"')) s.remove_suffix(1);
  return s;
}

// UTF-16 little-endian with its byte-order mark, as the tool expects a task definition.
std::string utf16le_with_bom(std::string_view utf8) {
  std::string out = "\xFF\xFE";
  for (char16_t unit : utf8_to_utf16_lossy(utf8)) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  }
  return out;
}

// The definition goes to a shared temporary folder: it is created new (never through a link
// or over someone else's file) and readable by this user only. A partly written file is removed.
std::expected<void, std::error_code> write_task_file(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  auto fd = create_exclusive(path, 0600);
  if (!fd) return std::unexpected(fd.error());
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd->get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const std::error_code ec(errno, std::generic_category());
      fd->reset();
      std::error_code ignored;
      std::filesystem::remove(path, ignored);
      return std::unexpected(ec);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, std::string> outcome(const std::expected<SchtasksOutput, std::uint32_t>& run) {
  if (!run) return std::unexpected(std::string(kNotRun));
  if (run->exit_code != 0) return std::unexpected(schtasks_failure_text(*run));
  return {};
}

std::optional<std::string> session_text(win::DWORD session, win::WtsInfoClass info) {
  char16_t* buffer = nullptr;
  win::DWORD bytes = 0;
  if (!win::wts_query_session_information(win::wts_current_server_handle, session, info, &buffer,
                                          &bytes))
    return std::nullopt;
  if (buffer == nullptr) return std::nullopt;
  std::u16string_view text(buffer, bytes / sizeof(char16_t));
  text = text.substr(0, text.find(u'\0'));
  auto utf8 = utf16_to_utf8(text);
  win::wts_free_memory(buffer);
  return utf8;
}

bool legacy_value_present() {
  win::HKEY key{};
  if (win::reg_open_key_ex(win::hkey_current_user, kRunKey, 0, win::key_read, &key) !=
      win::error_success)
    return false;
  const bool present = win::reg_query_value_ex(key, kRunValue, nullptr, nullptr, nullptr) ==
                       win::error_success;
  win::reg_close_key(key);
  return present;
}

}  // namespace

std::string xml_escape(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

std::string logon_task_xml(std::string_view user, std::string_view exe) {
  return fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo><Author>Myrtlewave</Author></RegistrationInfo>\n"
      "  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>{0}</UserId></LogonTrigger></Triggers>\n"
      "  <Principals><Principal id=\"Author\"><UserId>{0}</UserId><LogonType>InteractiveToken</LogonType>"
      "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <AllowHardTerminate>true</AllowHardTerminate>\n"
      "    <StartWhenAvailable>false</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
      "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      "    <Enabled>true</Enabled>\n"
      "    <Hidden>false</Hidden>\n"
      "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
      "    <WakeToRun>false</WakeToRun>\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\"><Exec><Command>{1}</Command></Exec></Actions>\n"
      "</Task>\n",
      user, exe);
}

std::u16string windows_command_line(std::u16string_view program,
                                     std::span<const std::string> arguments) {
  std::u16string line;
  const bool spaced = program.find_first_of(u" \t") != std::u16string_view::npos;
  if (spaced) line += u'"';
  line += program;
  if (spaced) line += u'"';
  for (const std::string& argument : arguments) {
    const std::u16string arg = utf8_to_utf16_lossy(argument);
    line += u' ';
    if (!arg.empty() && arg.find_first_of(u" \t\n\v\"") == std::u16string::npos) {
      line += arg;
      continue;
    }
    // Backslashes count only before a quote (the closing one included): double them there.
    line += u'"';
    std::size_t backslashes = 0;
    for (char16_t c : arg) {
      if (c == u'\\') {
        ++backslashes;
        continue;
      }
      line.append(c == u'"' ? backslashes * 2 + 1 : backslashes, u'\\');
      backslashes = 0;
      line += c;
    }
    line.append(backslashes * 2, u'\\');
    line += u'"';
  }
  return line;
}

std::expected<SchtasksOutput, std::uint32_t> run_system_program(std::u16string_view program,
                                                                std::span<const std::string> arguments) {
  const win::SecurityAttributes inheritable{.inherit_handle = true};
  OwnedHandle out_read, out_write, err_read, err_write;
  if (!win::create_pipe(out_read.out(), out_write.out(), &inheritable, 0) ||
      !win::create_pipe(err_read.out(), err_write.out(), &inheritable, 0))
    return std::unexpected(win::get_last_error());
  // The child gets only the write ends: a read end it held open would keep our reads waiting.
  if (!win::set_handle_information(out_read.get(), win::handle_flag_inherit, 0) ||
      !win::set_handle_information(err_read.get(), win::handle_flag_inherit, 0))
    return std::unexpected(win::get_last_error());

  // No standard input handle: the tool finds its input empty.
  const win::StartupInfo startup{win::startf_usestdhandles, win::NULL_HANDLE, out_write.get(),
                                 err_write.get()};
  win::ProcessInformation info;
  if (!win::create_process(u"", windows_command_line(program, arguments), true,
                           win::create_no_window, u"", startup, &info))
    return std::unexpected(win::get_last_error());
  OwnedHandle process(info.process);
  win::close_handle(info.thread);
  // Our copies of the write ends go, so that the reads end when the tool does.
  out_write.close();
  err_write.close();

  // Both streams at once: a tool that fills one pipe while we wait on the other would hang.
  SchtasksOutput output;
  std::thread err_reader([&] { output.stderr_bytes = read_to_end(err_read.get()); });
  output.stdout_bytes = read_to_end(out_read.get());
  err_reader.join();

  // The tool did run; should its end not be learnt, report a code that is no success.
  win::DWORD code = 0xFFFFFFFF;
  if (win::wait_for_single_object(process.get(), win::infinite) != win::wait_object_0 ||
      !win::get_exit_code_process(process.get(), &code))
    code = 0xFFFFFFFF;
  output.exit_code = code;
  return output;
}

std::string schtasks_failure_text(const SchtasksOutput& output) {
  const std::string text = decode_console_text(output.stderr_bytes);
  std::string_view rest = text;
  std::string_view message;
  while (message.empty() && !rest.empty()) {
    const std::size_t lf = rest.find('\n');
    std::string_view line = rest.substr(0, lf);
    rest.remove_prefix(lf == std::string_view::npos ? rest.size() : lf + 1);
    if (line.ends_with('\r')) line.remove_suffix(1);
    message = trim_white_space(line);
  }
  return fmt::format("schtasks exited with {}: {}", static_cast<std::int32_t>(output.exit_code),
                     message.empty() ? std::string_view("no message") : message);
}

std::expected<void, std::string> install_logon_task(std::optional<std::string_view> user) {
  auto exe = win::get_module_file_name();
  if (!exe) return std::unexpected(std::string("could not determine the executable path"));
  const std::string quoted = fmt::format("\"{}\"", exe->string());
  const std::string task(TASK_NAME);

  if (!user || user->empty()) {
    const std::string args[] = {"/create", "/tn",     task,    "/tr", quoted,
                                "/sc",     "onlogon", "/rl",   "highest", "/f"};
    return outcome(run_schtasks(args));
  }

  const std::string file_name = fmt::format("myrtlewave-task-{}.xml", win::get_current_process_id());
  auto temp = win::get_temp_path();
  if (!temp) {
    return std::unexpected(fmt::format(
        "could not write the task XML to {}: the temporary folder is unknown (error {})", file_name,
        temp.error()));
  }
  const std::filesystem::path path = *temp / file_name;
  const std::string xml = logon_task_xml(xml_escape(*user), xml_escape(strip_outer_quotes(quoted)));
  if (auto written = write_task_file(path, utf16le_with_bom(xml)); !written) {
    return std::unexpected(fmt::format("could not write the task XML to {}: {}", path.string(),
                                       written.error().message()));
  }
  const std::string args[] = {"/create", "/tn", task, "/xml", path.string(), "/f"};
  const auto run = run_schtasks(args);
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
  return outcome(run);
}

bool logon_task_exists() {
  const std::string args[] = {"/query", "/tn", std::string(TASK_NAME)};
  const auto run = run_schtasks(args);
  return run && run->exit_code == 0;
}

std::expected<void, std::string> remove_logon_task() {
  if (!logon_task_exists()) return {};
  const std::string args[] = {"/delete", "/tn", std::string(TASK_NAME), "/f"};
  return outcome(run_schtasks(args));
}

std::optional<std::string> active_console_user() {
  const win::DWORD session = win::wts_get_active_console_session_id();
  if (session == win::wts_no_console_session) return std::nullopt;
  auto user = session_text(session, win::WtsInfoClass::WTSUserName);
  if (!user || user->empty()) return user;
  const auto domain = session_text(session, win::WtsInfoClass::WTSDomainName);
  if (!domain || domain->empty()) return user;
  return fmt::format("{}\\{}", *domain, *user);
}

bool autostart_enabled() {
  const bool task = logon_task_exists();
  return legacy_value_present() || task;
}

bool set_autostart(bool on) {
  if (on) {
    if (auto installed = install_logon_task(std::nullopt); !installed) {
      fmt::print(stderr, "autostart: {}\n", installed.error());
      return false;
    }
  } else {
    (void)remove_logon_task();
  }
  remove_legacy_run_value();
  return autostart_enabled() == on;
}

void remove_legacy_run_value() {
  win::HKEY key{};
  if (win::reg_open_key_ex(win::hkey_current_user, kRunKey, 0, win::key_read | win::key_set_value,
                           &key) != win::error_success)
    return;
  (void)win::reg_delete_value(key, kRunValue);
  (void)win::reg_close_key(key);
}

}  // namespace mw::os
