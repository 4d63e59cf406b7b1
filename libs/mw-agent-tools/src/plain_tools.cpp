// The tools that touch no file (opening a link, reading the clipboard) and what every tool
// shares: the accessors of its arguments and the bounded read. The same on every system.
#include <algorithm>
#include <cerrno>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mw/agent_tools/host.hpp"
#include "mw/base/text.hpp"
#include "mw/os/clipboard.hpp"
#include "mw/win/shell.hpp"
#include "tools.hpp"

namespace mw::agent_tools::detail {

std::optional<std::string> Args::string(std::string_view key) const {
  if (!object) return std::nullopt;
  const json::Value* v = object->find(key);
  if (!v || !v->is_string()) return std::nullopt;
  return v->as_string();
}

bool Args::is_true(std::string_view key) const {
  if (!object) return false;
  const json::Value* v = object->find(key);
  return v && v->is_bool() && v->as_bool();
}

std::optional<std::string> read_at_most(int fd, std::size_t limit) {
  // The buffer grows with what arrives (a size from fstat starts it), so a small file never
  // costs a buffer of the whole limit.
  std::size_t start = 65536;
  struct stat st{};
  if (::fstat(fd, &st) == 0 && st.st_size > 0) start = static_cast<std::size_t>(st.st_size) + 1;
  std::string out;
  out.resize(std::min(limit, start));
  std::size_t have = 0;
  while (have < limit) {
    if (have == out.size()) out.resize(std::min(limit, out.size() * 2));
    const ssize_t n = ::read(fd, out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

ToolResult read_clipboard(const CallContext& context) {
  auto text = os::get_clipboard_text();
  if (!text) return tool_error(context.call_id, "no text on the clipboard");
  auto [cut, truncated] = truncate_utf8(*text, kClipboardLimit);
  return tool_ok(context.call_id, std::move(cut), truncated);
}

ToolResult open_url(const CallContext& context, const Args& args) {
  const auto url = args.string("url");
  const std::string_view trimmed = url ? trim_white_space(*url) : std::string_view();
  if (trimmed.empty()) return tool_error(context.call_id, "openURL: invalid args (url)");
  if (trimmed.size() > kUrlLimit) return tool_error(context.call_id, "openURL: url is too long");
  if (!trimmed.starts_with("http://") && !trimmed.starts_with("https://"))
    return tool_error(context.call_id, "openURL: only http and https links can be opened");
  const auto result = win::shell_execute(nullptr, u"open", utf8_to_utf16_lossy(trimmed), u"", u"", win::sw_shownormal);
  if (result <= 32) return tool_error(context.call_id, "openURL: could not open that link");
  return tool_ok(context.call_id, fmt::format("Opened {}", trimmed));
}

}  // namespace mw::agent_tools::detail
