#include "host_output.hpp"

#include <algorithm>

#include "mw/base/text.hpp"

namespace mw::app {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim_start(std::string_view s) {
  const std::string_view t = trim_white_space(s);
  if (t.empty()) return {};
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view leading_run(std::string_view s, bool (*pred)(char)) {
  std::size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  return s.substr(0, n);
}

std::vector<ViewerEntry> parse_viewer_list(std::string_view after_prefix) {
  const auto open = after_prefix.find('[');
  if (open == std::string_view::npos) return {};
  const auto close = after_prefix.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  const std::string_view inner = trim_white_space(after_prefix.substr(open + 1, close - open - 1));
  if (inner.empty()) return {};
  std::vector<ViewerEntry> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = inner.find(',', start);
    const std::string_view piece = trim_white_space(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) return {};
    const auto id = parse_decimal<std::uint32_t>(trim_white_space(piece.substr(0, colon)));
    const std::string_view right = trim_white_space(piece.substr(colon + 1));
    if (!id || (right != "allow" && right != "deny")) return {};
    out.push_back(ViewerEntry{*id, right == "allow"});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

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

HostOutputLine read_host_output_line(std::string_view line) {
  const std::string_view start = trim_start(line);

  // A viewer or quality line whose value does not read is an ordinary line.
  constexpr std::string_view kViewers = "[ctl] viewers=";
  if (start.starts_with(kViewers)) {
    const std::string_view rest = start.substr(kViewers.size());
    const std::string_view digits = leading_run(rest, is_ascii_digit);
    if (!digits.empty()) {
      if (const auto count = parse_decimal<std::uint64_t>(digits))
        return host_output::Viewers{*count, parse_viewer_list(rest)};
    }
  }

  constexpr std::string_view kQuality = "[quality] tier=";
  if (start.starts_with(kQuality)) {
    const std::string_view word = leading_run(start.substr(kQuality.size()), is_ascii_letter);
    if (word == "auto" || word == "smooth" || word == "clear") return host_output::Quality{std::string(word)};
  }

  if (const auto at = line.find("code="); at != std::string_view::npos) {
    const std::string_view code = leading_run(line.substr(at + 5), is_ascii_digit);
    if (code.size() >= 4) return host_output::Code{std::string(code)};
  }

  if (line.find("no code yet") != std::string_view::npos) return host_output::NoCodeYet{};
  if (line.find("the app is sending") != std::string_view::npos) return host_output::AppSending{};
  if (line.find("retired") != std::string_view::npos) return host_output::Retired{};
  return host_output::Other{};
}

void keep_host_line(std::vector<std::string>& lines, std::string_view line) {
  lines.emplace_back(line);
  if (lines.size() > kKeptHostLines)
    lines.erase(lines.begin(), lines.begin() + static_cast<std::ptrdiff_t>(lines.size() - kKeptHostLines));
}

}  // namespace mw::app
