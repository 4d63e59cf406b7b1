// The extended-display driver's pipe: one text line per request on a connection of its own,
// one line back. PING answers "PONG <protocol version>"; "MONITOR <w> <h>" adds the virtual
// monitor at that size and "MONITOR OFF" removes it, each answered "OK" or "ERR <reason>".
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace mw::virtual_display {

inline constexpr std::u16string_view kPipeName = u"\\\\.\\pipe\\MyrtlewaveVDisplay";
inline constexpr std::string_view kDriverNotRunning = "virtual display driver is not running";

// How long a request waits for its reply line. The driver answers at once; one that keeps the
// pipe open without a line feed would otherwise hold its caller (the main loop) for ever.
inline constexpr std::chrono::milliseconds kReplyTimeout{2000};
// The longest reply taken; more without a line feed is no reply.
inline constexpr std::size_t kMaxReplyBytes = 64 * 1024;

// Sends `command` and a line feed; the reply line trimmed, or none (no driver, an I/O error,
// no line feed within the limits while the pipe stays open, not UTF-8, empty).
std::optional<std::string> display_driver_request(std::string_view command,
                                                  std::chrono::milliseconds reply_timeout = kReplyTimeout);

// "PONG" and a blank, then an unsigned 32-bit decimal (an optional leading "+").
std::optional<std::uint32_t> parse_pong_reply(std::string_view reply);
// "OK", "ERR <text>" (the text), or anything else ("unexpected driver reply: <reply>").
std::expected<void, std::string> parse_driver_reply(std::string_view reply);

std::optional<std::uint32_t> ping_display_driver();
bool display_driver_present();

struct MonitorSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const MonitorSize&) const = default;
};
// "MONITOR <w> <h>" for a size, "MONITOR OFF" for none.
std::string monitor_command(std::optional<MonitorSize> size);
std::expected<void, std::string> set_virtual_monitor(std::optional<MonitorSize> size);

}  // namespace mw::virtual_display
