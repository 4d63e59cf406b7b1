// The link host's standard output as the share reads it: the bytes cut into lines, and what each
// status line says (viewers, quality tier, share code, the host's progress). The share acts on
// the reading; nothing here touches the share itself.
#pragma once

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>
#include <vector>

#include "mw/app/ui_state.hpp"

namespace mw::app {

// An unsigned decimal with one optional leading "+" and nothing around it; nothing on overflow.
template <typename T>
std::optional<T> parse_decimal(std::string_view s) {
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty() || s.front() < '0' || s.front() > '9') return std::nullopt;
  T v{};
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || end != s.data() + s.size()) return std::nullopt;
  return v;
}

// Cuts the bytes into lines at "\n" (UTF-8 made valid, trailing CR and LF removed); the carry
// keeps an unfinished line, up to 64 KiB (a longer one is cut there and handed on).
std::vector<std::string> split_lines(std::string& carry, std::string_view bytes);
inline constexpr std::size_t kMaxHostOutputLine = 64 * 1024;

// What one status line says.
namespace host_output {
// "[ctl] viewers=N", with the viewers' rights when the list in brackets reads (else none).
struct Viewers { std::uint64_t count = 0; std::vector<ViewerEntry> list; bool operator==(const Viewers&) const = default; };
// "[quality] tier=" and one of auto, smooth, clear.
struct Quality { std::string tier; bool operator==(const Quality&) const = default; };
// "code=" and four or more digits: the room is shared under that code.
struct Code { std::string code; bool operator==(const Code&) const = default; };
struct NoCodeYet { bool operator==(const NoCodeYet&) const = default; };
struct AppSending { bool operator==(const AppSending&) const = default; };
struct Retired { bool operator==(const Retired&) const = default; };
// Anything else: only kept for the share's line list.
struct Other { bool operator==(const Other&) const = default; };
}  // namespace host_output
using HostOutputLine = std::variant<host_output::Viewers, host_output::Quality, host_output::Code,
                                    host_output::NoCodeYet, host_output::AppSending, host_output::Retired,
                                    host_output::Other>;

HostOutputLine read_host_output_line(std::string_view line);

// The share's list of the host's lines (all but the viewer and quality ones) keeps the newest
// kKeptHostLines.
inline constexpr std::size_t kKeptHostLines = 400;
void keep_host_line(std::vector<std::string>& lines, std::string_view line);

}  // namespace mw::app
