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
#include "mw/link_lines/status_lines.hpp"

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

// What one status line says: the line library's reading, which takes each status line only in
// the exact form the host writes it (a code never from "code=" inside some other line).
namespace host_output = link_lines::status_line;
using HostOutputLine = link_lines::StatusLine;
inline HostOutputLine read_host_output_line(std::string_view line) { return link_lines::read_status_line(line); }

// The tray's viewer list from a viewer line (the reader takes only ids that fit its 32 bits).
std::vector<ViewerEntry> viewer_entries(const host_output::Viewers& viewers);

// The share's list of the host's lines (all but the viewer and quality ones) keeps the newest
// kKeptHostLines.
inline constexpr std::size_t kKeptHostLines = 400;
void keep_host_line(std::vector<std::string>& lines, std::string_view line);

}  // namespace mw::app
