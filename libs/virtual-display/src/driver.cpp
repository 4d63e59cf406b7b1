#include "mw/virtual_display/driver.hpp"

#include <fmt/format.h>

#include <charconv>
#include <filesystem>
#include <limits>

#include "mw/base/text.hpp"
#include "mw/win/clock.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/named_pipe.hpp"
#include "mw/win/process.hpp"

namespace mw::virtual_display {
namespace {

constexpr win::DWORD kPipeWaitMs = 250;
constexpr std::size_t kReadChunk = 8192;

std::int64_t now_100ns() {
  win::FILETIME t{};
  win::get_system_time_precise_as_file_time(&t);
  return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime);
}

struct PipeHandle {
  win::HANDLE handle;
  ~PipeHandle() { win::close_handle(handle); }
};

bool write_all(win::HANDLE pipe, std::string_view bytes) {
  while (!bytes.empty()) {
    win::DWORD n = 0;
    const auto chunk = static_cast<win::DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
    if (!win::write_file(pipe, bytes.data(), chunk, &n) || n == 0) return false;
    bytes.remove_prefix(n);
  }
  return true;
}

// Everything up to and including the first line feed, or all there was when the driver closed
// first; none on an error, a time-out or an over-long reply.
std::optional<std::string> read_reply(win::HANDLE pipe, std::chrono::milliseconds timeout) {
  std::string reply;
  const std::int64_t deadline = now_100ns() + static_cast<std::int64_t>(timeout.count()) * 10'000;
  char buffer[kReadChunk];
  for (;;) {
    win::DWORD available = 0;
    if (!win::peek_named_pipe(pipe, nullptr, 0, nullptr, &available, nullptr)) {
      if (win::get_last_error() == win::error_broken_pipe) return reply;
      return std::nullopt;
    }
    if (available == 0) {
      if (now_100ns() >= deadline) return std::nullopt;
      win::sleep(1);
      continue;
    }
    win::DWORD n = 0;
    if (!win::read_file(pipe, buffer, static_cast<win::DWORD>(std::min<std::size_t>(available, kReadChunk)), &n)) {
      if (win::get_last_error() == win::error_broken_pipe) return reply;
      return std::nullopt;
    }
    const std::string_view got(buffer, n);
    if (const auto lf = got.find('\n'); lf != std::string_view::npos) {
      reply.append(got.substr(0, lf + 1));
      return reply;
    }
    reply.append(got);
    if (reply.size() > kMaxReplyBytes) return std::nullopt;
  }
}

}  // namespace

std::optional<std::string> display_driver_request(std::string_view command, std::chrono::milliseconds reply_timeout) {
  if (!win::wait_named_pipe(kPipeName, kPipeWaitMs)) return std::nullopt;
  const PipeHandle pipe{win::create_file(std::filesystem::path(std::u16string(kPipeName)),
                                         win::generic_read | win::generic_write,
                                         win::file_share_read | win::file_share_write | win::file_share_delete,
                                         nullptr, win::CreationDisposition::OpenExisting, win::file_attribute_normal)};
  if (pipe.handle == win::invalid_handle_value) return std::nullopt;
  if (!write_all(pipe.handle, command) || !write_all(pipe.handle, "\n")) return std::nullopt;
  auto reply = read_reply(pipe.handle, reply_timeout);
  if (!reply || !is_valid_utf8(*reply)) return std::nullopt;
  const std::string_view trimmed = trim_white_space(*reply);
  if (trimmed.empty()) return std::nullopt;
  return std::string(trimmed);
}

std::optional<std::uint32_t> parse_pong_reply(std::string_view reply) {
  reply = trim_white_space(reply);
  if (reply.size() < 5 || !reply.starts_with("PONG") || reply[4] != ' ') return std::nullopt;
  std::string_view number = trim_white_space(reply.substr(5));
  if (number.starts_with('+')) number.remove_prefix(1);
  if (number.empty()) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), value);
  if (ec != std::errc{} || end != number.data() + number.size()) return std::nullopt;
  return value;
}

std::expected<void, std::string> parse_driver_reply(std::string_view reply) {
  reply = trim_white_space(reply);
  if (reply == "OK") return {};
  if (reply.starts_with("ERR ")) return std::unexpected(std::string(reply.substr(4)));
  return std::unexpected(fmt::format("unexpected driver reply: {}", reply));
}

std::optional<std::uint32_t> ping_display_driver() {
  const auto reply = display_driver_request("PING");
  return reply ? parse_pong_reply(*reply) : std::nullopt;
}

bool display_driver_present() { return ping_display_driver().has_value(); }

std::string monitor_command(std::optional<MonitorSize> size) {
  return size ? fmt::format("MONITOR {} {}", size->width, size->height) : std::string("MONITOR OFF");
}

std::expected<void, std::string> set_virtual_monitor(std::optional<MonitorSize> size) {
  const auto reply = display_driver_request(monitor_command(size));
  if (!reply) return std::unexpected(std::string(kDriverNotRunning));
  return parse_driver_reply(*reply);
}

}  // namespace mw::virtual_display
