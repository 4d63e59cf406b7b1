#include "host_output.hpp"

#include <algorithm>

#include "mw/base/text.hpp"

namespace mw::app {

std::vector<std::string> split_lines(std::string& carry, std::string_view bytes) {
  std::vector<std::string> lines;
  const auto finish_line = [&](std::string_view raw) {
    std::string text = to_valid_utf8(raw);
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    lines.push_back(std::move(text));
  };
  carry.append(bytes);
  std::size_t from = 0;
  for (;;) {
    const auto nl = carry.find('\n', from);
    if (nl == std::string::npos) break;
    // A line longer than the cap keeps its first 64 KiB; the rest of it is not a line of its own.
    finish_line(std::string_view(carry).substr(from, std::min(nl + 1 - from, kMaxHostOutputLine)));
    from = nl + 1;
  }
  carry.erase(0, from);
  // An unfinished line past the cap keeps only its first 64 KiB: whatever follows before its
  // line feed is cut off when the line ends, so the carry never grows beyond the cap and a read.
  if (carry.size() > kMaxHostOutputLine && carry.find('\n') == std::string::npos) carry.resize(kMaxHostOutputLine);
  return lines;
}

std::vector<ViewerEntry> viewer_entries(const host_output::Viewers& viewers) {
  std::vector<ViewerEntry> out;
  out.reserve(viewers.list.size());
  for (const auto& v : viewers.list) out.push_back(ViewerEntry{static_cast<std::uint32_t>(v.viewer), v.may_control});
  return out;
}

void keep_host_line(std::vector<std::string>& lines, std::string_view line) {
  lines.emplace_back(line);
  if (lines.size() > kKeptHostLines)
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kKeptHostLines));
}

}  // namespace mw::app
