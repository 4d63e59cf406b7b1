// The console commands typed while the program runs: the line grammar, the reader thread and
// the console feature's own state. The command table itself (every feature's commands, each
// with its words) is in console.cpp.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "mw/base/channel.hpp"

namespace mw::app {

namespace console {
struct Ai {  // "ai <message>": a conversation turn (empty message: the usage line)
  std::string message;
  friend bool operator==(const Ai&, const Ai&) = default;
};
struct BadState {  // the second word is not a state
  std::string argument;
  friend bool operator==(const BadState&, const BadState&) = default;
};
struct Command {
  std::string word;
  std::optional<bool> state;
  friend bool operator==(const Command&, const Command&) = default;
};
}  // namespace console

using ConsoleLine = std::variant<std::monostate, console::Ai, console::BadState, console::Command>;

// One console line split into what it asks for; monostate for a blank line.
ConsoleLine parse_console_line(std::string_view line);

// One line as the reader hands it on: without its line end, trimmed of Unicode white space;
// nothing for a blank line.
std::optional<std::string> console_line_from_bytes(std::string_view bytes);

// Starts the reader thread (never joined) and returns the line channel's receiving end.
Receiver<std::string> start_console_reader();

struct ConsoleFeature {
  bool quit_requested = false;  // "quit" or "exit" was typed; the loop then shuts down
};

}  // namespace mw::app
