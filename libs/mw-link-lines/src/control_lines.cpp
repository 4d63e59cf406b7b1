#include "mw/link_lines/control_lines.hpp"

#include <fmt/format.h>

#include <optional>

#include "mw/base/text.hpp"
#include "mw/link_lines/host_lines.hpp"

namespace mw::link_lines {
namespace {

using K = ControlCommand::Kind;

std::string_view keyword(K kind) {
  switch (kind) {
    case K::List: return "list";
    case K::Allow: return "allow";
    case K::Deny: return "deny";
    case K::Kick: return "kick";
    case K::Creds: return "creds";
    case K::Revoke: return "revoke";
    case K::Quality: return "quality";
    case K::Other: break;
  }
  return {};
}

}  // namespace

ControlCommand parse_control_command(std::string_view line) {
  ControlCommand other;
  other.text = std::string(line);
  const auto words = split_white_space(line);
  if (words.empty()) return other;
  const std::string_view first = words[0];
  if (first == keyword(K::List) || first == keyword(K::Creds)) {
    if (words.size() != 1) return other;
    return {first == keyword(K::List) ? K::List : K::Creds, 0, QualityTier::Auto, {}};
  }
  for (const K with_number : {K::Allow, K::Deny, K::Kick, K::Revoke}) {
    if (first != keyword(with_number)) continue;
    if (words.size() < 2) return other;
    const auto n = parse_decimal_u64(words[1]);
    if (!n) return other;
    return {with_number, *n, QualityTier::Auto, {}};
  }
  if (first == keyword(K::Quality)) {
    if (words.size() != 2) return other;
    const auto tier = tier_from_word(words[1]);
    if (!tier) return other;
    return {K::Quality, 0, *tier, {}};
  }
  return other;
}

std::string write_control_command(const ControlCommand& command) {
  switch (command.kind) {
    case K::List:
    case K::Creds: return std::string(keyword(command.kind));
    case K::Allow:
    case K::Deny:
    case K::Kick:
    case K::Revoke: return fmt::format("{} {}", keyword(command.kind), command.number);
    case K::Quality: return write_quality_line(command.tier);
    case K::Other: break;
  }
  return command.text;
}

std::string viewer_decision_line(std::uint64_t viewer, bool allow) {
  return write_control_command({allow ? K::Allow : K::Deny, viewer, QualityTier::Auto, {}});
}

}  // namespace mw::link_lines
