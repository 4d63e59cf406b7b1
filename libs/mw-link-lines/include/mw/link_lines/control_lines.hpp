// The commands on the link host's standard input: the main program writes some of them (the
// tray's viewer and quality menus), a person at a console may type all of them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "mw/link_lines/records.hpp"

namespace mw::link_lines {

struct ControlCommand {
  enum class Kind { List, Allow, Deny, Kick, Creds, Revoke, Quality, Other };
  Kind kind = Kind::Other;
  std::uint64_t number = 0;              // Allow, Deny, Kick: viewer id; Revoke: credential number
  QualityTier tier = QualityTier::Auto;  // Quality
  std::string text;                      // Other: the line exactly as received

  friend bool operator==(const ControlCommand&, const ControlCommand&) = default;
};

// Never fails: whatever is not a command is Other.
ControlCommand parse_control_command(std::string_view line);

// The command as a line without its line end: "list", "allow 7", "quality auto", ...; Other
// gives its text.
std::string write_control_command(const ControlCommand& command);

// "allow <id>" or "deny <id>".
std::string viewer_decision_line(std::uint64_t viewer, bool allow);

}  // namespace mw::link_lines
