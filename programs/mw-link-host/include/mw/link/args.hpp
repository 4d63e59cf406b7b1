// The command line of mw-link-host.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mw/link/host_error.hpp"

namespace mw::link {

struct LinkHostArgs {
  std::string signal = "ws://127.0.0.1:8799";
  std::string ice_addr = "127.0.0.1";
  std::string state_dir;
  std::uint16_t app_port = 9300;
  std::uint16_t page_port = 8798;
  bool view_only = false;
  friend bool operator==(const LinkHostArgs&, const LinkHostArgs&) = default;
};

// The usage text, three lines (the second empty), each ended by a line feed.
std::string_view usage_text();

// The state folder used when --state-dir is not given: HOME + "/.config/myrtlewave/link-host"
// when HOME is set and UTF-8, else ".myrtlewave-link-host" in the current folder.
std::string default_state_dir(const std::optional<std::string>& home);

// Why parsing stopped: the usage text is due (help, or a switch without its value; status 2),
// or an error for the fatal line (status 1).
struct ArgsStop {
  bool usage = false;
  HostError error;  // when !usage
};

// Reads the arguments that follow the program's own path. Values are kept unchanged.
std::expected<LinkHostArgs, ArgsStop> parse_args(std::span<const std::string> args,
                                                 const std::optional<std::string>& home);

// Writes the usage text to standard error and ends the process with status 2.
[[noreturn]] void print_usage_and_exit();

// The whole command-line step of the process entry: reads argv and HOME; prints the usage text
// and exits with status 2 when it is due; an error is returned for the fatal path.
std::expected<LinkHostArgs, HostError> parse_process_args(int argc, char** argv);

}  // namespace mw::link
