// Commands on the link host's standard input and the lines the control plane answers with.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mw/link/quality_tier.hpp"
#include "mw/link_lines/control_lines.hpp"

namespace mw::link {

// The commands and their reader are the line library's: the main program writes them.
using link_lines::ControlCommand;
using link_lines::parse_control_command;

// The credential number a revoke acts on: numbers above 4294967295 count as 4294967295.
std::uint32_t revoke_number(std::uint64_t n);

// ---- the control plane's own lines (all standard output) ----------------------------------
std::string_view reading_commands_line();  // "[ctl] reading commands from stdin"
std::string_view stdin_closed_line();
// The echo of a received line: its first 120 characters, escaped.
std::string received_line(std::string_view line);
// The answer to an Other command: the line without surrounding white space, quoted and escaped.
std::string unknown_command_line(std::string_view line);
std::string not_attached_nothing_kicked_line(std::uint64_t viewer);
std::string kicked_line(std::uint64_t viewer);
std::string not_attached_nothing_changed_line(std::uint64_t viewer);
// "[ctl] viewer={} canControl={} requested ({allow|deny}){note}"; the note names the viewer's
// remembered credential, or says the decision is for this session only.
std::string control_requested_line(std::uint64_t viewer, bool allow,
                                   const std::optional<std::string>& credential_id);
std::string not_remembered_line(std::uint64_t n);
// "[cred] {credential} ("{label}") is forgotten"; the label came from a browser and is escaped.
std::string forgotten_line(std::string_view credential_id, std::string_view label);
std::string viewer_disconnected_line(std::uint64_t viewer);
std::string_view no_browsers_line();

}  // namespace mw::link
