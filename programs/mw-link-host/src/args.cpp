#include "mw/link/args.hpp"

#include <unistd.h>

#include <cstdlib>
#include <vector>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/value_readers.hpp"

namespace mw::link {

std::string_view usage_text() {
  return "usage: mw-link-host [--app-port 9300] [--page-port 8798] [--signal ws://127.0.0.1:8799] "
         "[--ice-addr 127.0.0.1] [--state-dir ~/.config/myrtlewave/link-host] [--view-only]\n"
         "\n"
         "stdin: list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | quality "
         "clear|auto|smooth\n";
}

std::string default_state_dir(const std::optional<std::string>& home) {
  if (home && is_valid_utf8(*home)) return *home + "/.config/myrtlewave/link-host";
  return ".myrtlewave-link-host";
}

std::expected<LinkHostArgs, ArgsStop> parse_args(std::span<const std::string> args,
                                                 const std::optional<std::string>& home) {
  LinkHostArgs out;
  out.state_dir = default_state_dir(home);
  const auto usage = [] { return std::unexpected(ArgsStop{true, {}}); };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "-h" || arg == "--help") return usage();
    std::string* text_field = nullptr;
    std::uint16_t* port_field = nullptr;
    if (arg == "--signal") text_field = &out.signal;
    else if (arg == "--ice-addr") text_field = &out.ice_addr;
    else if (arg == "--state-dir") text_field = &out.state_dir;
    else if (arg == "--app-port") port_field = &out.app_port;
    else if (arg == "--page-port") port_field = &out.page_port;
    else if (arg == "--view-only") {
      out.view_only = true;
      continue;
    } else {
      // Escaped: an argument that is not UTF-8 or holds control characters must not garble
      // the fatal line.
      return std::unexpected(ArgsStop{false, HostError("unknown argument " + escape_for_log(arg))});
    }
    if (i + 1 >= args.size()) return usage();
    const std::string& value = args[++i];
    if (text_field != nullptr) {
      *text_field = value;
    } else {
      auto port = parse_port(value);
      if (!port) return std::unexpected(ArgsStop{false, HostError(port.error())});
      *port_field = *port;
    }
  }
  return out;
}

void print_usage_and_exit() {
  const std::string_view text = usage_text();
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = ::write(STDERR_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  std::_Exit(2);
}

std::expected<LinkHostArgs, HostError> parse_process_args(int argc, char** argv) {
  std::vector<std::string> args;
  for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);
  std::optional<std::string> home;
  if (const char* h = std::getenv("HOME")) home = h;
  auto parsed = parse_args(args, home);
  if (parsed) return *parsed;
  if (parsed.error().usage) print_usage_and_exit();
  return std::unexpected(parsed.error().error);
}

}  // namespace mw::link
