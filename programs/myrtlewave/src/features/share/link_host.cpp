// The link host as a child process: its start with three pipes and the per-run secret in its
// environment, its control lines, its end; and the services the share uses in this program.
#include <array>

#include <fmt/format.h>

#include "link_audio.hpp"
#include "link_capture.hpp"
#include "link_input.hpp"
#include "link_share.hpp"
#include "mw/base/text.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/os/logon_task.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/process.hpp"
#include "mw/win/random.hpp"

namespace mw::app {
namespace {

std::string system_error_text(win::DWORD code) {
  if (auto text = win::format_message_from_system(code)) {
    std::string t = utf16_to_utf8_lossy(*text);
    return std::string(trim_white_space(t));
  }
  return fmt::format("error {}", code);
}

void close_all(std::initializer_list<win::HANDLE> handles) {
  for (const win::HANDLE h : handles)
    if (h != win::NULL_HANDLE) (void)win::close_handle(h);
}

}  // namespace

HostProcess::HostProcess(HostProcess&& other) noexcept
    : process_(std::exchange(other.process_, win::NULL_HANDLE)),
      thread_(std::exchange(other.thread_, win::NULL_HANDLE)),
      stdin_(std::exchange(other.stdin_, win::NULL_HANDLE)),
      pid_(other.pid_) {}

HostProcess::~HostProcess() {
  if (process_ == win::NULL_HANDLE) return;
  (void)win::terminate_process(process_, 1);  // fails harmlessly once it has ended
  if (stdin_ != win::NULL_HANDLE) (void)win::close_handle(stdin_);
  (void)win::wait_for_single_object(process_, win::infinite);
  close_all({process_, thread_});
}

bool HostProcess::running() const {
  return process_ != win::NULL_HANDLE && win::wait_for_single_object(process_, 0) == win::wait_timeout;
}

bool HostProcess::write_line(std::string_view line) {
  if (stdin_ == win::NULL_HANDLE) return false;
  std::string text(line);
  text.push_back('\n');
  std::string_view rest = text;
  while (!rest.empty()) {
    win::DWORD wrote = 0;
    if (!win::write_file(stdin_, rest.data(), static_cast<win::DWORD>(rest.size()), &wrote) || wrote == 0)
      return false;
    rest.remove_prefix(wrote);
  }
  return true;
}

std::string new_app_secret() {
  std::array<std::uint8_t, 32> bytes{};
  win::system_random(bytes);  // ends the process rather than use weaker bytes
  std::string out;
  for (const auto b : bytes) out += fmt::format("{:02x}", b);
  return out;
}

std::expected<StartedHost, std::string> start_host_process(const std::filesystem::path& program,
                                                           const std::vector<std::string>& args,
                                                           std::string_view secret) {
  // Each pipe's child end is inheritable, the end kept here is not.
  const win::SecurityAttributes inherit{.inherit_handle = true};
  std::array<win::HANDLE, 6> h{};  // in read, in write, out read, out write, err read, err write
  for (int k = 0; k < 3; ++k) {
    if (!win::create_pipe(&h[2 * k], &h[2 * k + 1], &inherit, 0)) {
      const auto error = win::get_last_error();
      for (const auto x : h) close_all({x});
      return std::unexpected(system_error_text(error));
    }
  }
  (void)win::set_handle_information(h[1], win::handle_flag_inherit, 0);
  (void)win::set_handle_information(h[2], win::handle_flag_inherit, 0);
  (void)win::set_handle_information(h[4], win::handle_flag_inherit, 0);

  // The parent's environment, without any secret of its own, and this run's secret.
  const std::u16string prefix = utf8_to_utf16_lossy(std::string(kAppSecretVariable) + "=");
  std::u16string block;
  const std::u16string parent = win::get_environment_strings();
  for (std::size_t at = 0; at < parent.size() && parent[at] != u'\0';) {
    const std::size_t end = parent.find(u'\0', at);
    const std::u16string_view entry(parent.data() + at, (end == std::u16string::npos ? parent.size() : end) - at);
    if (!entry.starts_with(prefix)) {
      block += entry;
      block.push_back(u'\0');
    }
    if (end == std::u16string::npos) break;
    at = end + 1;
  }
  block += prefix + utf8_to_utf16_lossy(secret);
  block.push_back(u'\0');
  block.push_back(u'\0');

  const win::StartupInfo startup{win::startf_usestdhandles, h[0], h[3], h[5]};
  win::ProcessInformation info;
  const bool ok = win::create_process(u"", os::windows_command_line(program.u16string(), args), true,
                                      win::create_no_window | win::create_unicode_environment, block, u"",
                                      startup, &info);
  const auto error = win::get_last_error();
  close_all({h[0], h[3], h[5]});
  if (!ok) {
    close_all({h[1], h[2], h[4]});
    return std::unexpected(system_error_text(error));
  }
  return StartedHost{HostProcess(info.process, info.thread, h[1], info.process_id), h[2], h[4]};
}

LinkShareServices system_link_share_services(LoopOutput output) {
  LinkShareServices s;
  s.output = output;
  s.capture = [output](Receiver<CaptureCommand> commands, std::shared_ptr<CaptureAreaCell> area, LinkBridge bridge) {
    link_capture_thread(std::move(commands), std::move(area), std::move(bridge), output);
  };
  s.input = [output](Receiver<HostLineMessage> lines, std::optional<Sender<CaptureCommand>> capture, LinkBridge bridge,
                     std::shared_ptr<CaptureAreaCell> area) {
    run_link_input_thread(std::move(lines), std::move(capture), std::move(bridge), std::move(area), output);
  };
  s.audio = [output](Receiver<LinkAudioCommand> commands, LinkBridge bridge) {
    link_audio_thread(std::move(commands), std::move(bridge), output);
  };
  s.list_app_windows = [] { return os::list_app_windows(); };
  s.focused_text_input_state = [] { return os::focused_text_input_state(); };
  s.local_ipv4_addresses = [] { return discovery::local_ipv4_texts(); };
  s.find_link_host = [] { return find_link_host(); };
  s.environment = [](std::string_view name) { return win::get_environment_variable(name); };
  return s;
}

}  // namespace mw::app
