#include "mw/link/control.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link {

std::uint32_t revoke_number(std::uint64_t n) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(n, 4294967295u));
}

std::string_view reading_commands_line() { return "[ctl] reading commands from stdin"; }

std::string_view stdin_closed_line() {
  return "[ctl] stdin closed; the control plane is gone, the room is not";
}

std::string received_line(std::string_view line) {
  return "[ctl] received: " + escape_for_log(first_chars(line, 120));
}

std::string unknown_command_line(std::string_view line) {
  return fmt::format(
      "[ctl] unknown command {}; use list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | "
      "quality clear|auto|smooth",
      quote_for_log(trim_white_space(line)));
}

std::string not_attached_nothing_kicked_line(std::uint64_t viewer) {
  return fmt::format("[ctl] viewer={} is not attached; nothing kicked", viewer);
}

std::string kicked_line(std::uint64_t viewer) { return fmt::format("[ctl] viewer={} kicked", viewer); }

std::string not_attached_nothing_changed_line(std::uint64_t viewer) {
  return fmt::format("[ctl] viewer={} is not attached; nothing changed", viewer);
}

std::string control_requested_line(std::uint64_t viewer, bool allow,
                                   const std::optional<std::string>& credential_id) {
  const std::string note = credential_id
                               ? ", remembered for " + escape_for_log(*credential_id)
                               : std::string(", this session only (no remembered browser)");
  return fmt::format("[ctl] viewer={} canControl={} requested ({}){}", viewer, allow,
                     allow ? "allow" : "deny", note);
}

std::string not_remembered_line(std::uint64_t n) {
  return fmt::format("[ctl] credential {} is not remembered; nothing revoked", n);
}

std::string forgotten_line(std::string_view credential_id, std::string_view label) {
  return fmt::format("[cred] {} ({}) is forgotten", escape_for_log(credential_id), quote_for_log(label));
}

std::string viewer_disconnected_line(std::uint64_t viewer) {
  return fmt::format("[cred] viewer={} was disconnected", viewer);
}

std::string_view no_browsers_line() { return "[cred] no browsers are remembered yet"; }

}  // namespace mw::link
