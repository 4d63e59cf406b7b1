#include "mw/link_lines/control_lines.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace mw::link_lines {
namespace {

using K = ControlCommand::Kind;

ControlCommand cmd(K kind, std::uint64_t n = 0, QualityTier tier = QualityTier::Auto) {
  return {kind, n, tier, {}};
}
ControlCommand other(std::string text) { return {K::Other, 0, QualityTier::Auto, std::move(text)}; }

TEST(ControlCommands, Parse) {
  struct Case {
    std::string line;
    ControlCommand want;
  };
  const std::vector<Case> cases = {
      {"list", cmd(K::List)},
      {"  list\t", cmd(K::List)},
      {"list now", other("list now")},
      {"LIST", other("LIST")},
      {"creds", cmd(K::Creds)},
      {"creds all", other("creds all")},
      {"allow 7", cmd(K::Allow, 7)},
      {"  allow   7  ", cmd(K::Allow, 7)},
      {"allow\xC2\xA0" "7", cmd(K::Allow, 7)},  // U+00A0 separates words too
      {"allow +7", cmd(K::Allow, 7)},
      {"allow 7 8", cmd(K::Allow, 7)},
      {"allow 18446744073709551615", cmd(K::Allow, std::numeric_limits<std::uint64_t>::max())},
      {"allow 18446744073709551616", other("allow 18446744073709551616")},
      {"allow", other("allow")},
      {"allow x", other("allow x")},
      {"allow -7", other("allow -7")},
      {"allow 7x", other("allow 7x")},
      {"allow +", other("allow +")},
      {"deny 3", cmd(K::Deny, 3)},
      {"kick 5", cmd(K::Kick, 5)},
      {"revoke 3", cmd(K::Revoke, 3)},
      {"revoke 99999999999", cmd(K::Revoke, 99999999999)},
      {"quality auto", cmd(K::Quality, 0, QualityTier::Auto)},
      {"quality clear", cmd(K::Quality, 0, QualityTier::Clear)},
      {"quality smooth", cmd(K::Quality, 0, QualityTier::Smooth)},
      {"quality", other("quality")},
      {"quality Auto", other("quality Auto")},
      {"quality AUTO", other("quality AUTO")},
      {"quality auto smooth", other("quality auto smooth")},
      {"", other("")},
      {" \t ", other(" \t ")},  // kept as received
      {"hello", other("hello")},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_control_command(c.line), c.want) << '"' << c.line << '"';
}

TEST(ControlCommands, WhatTheMainProgramWritesReadsBack) {
  EXPECT_EQ(viewer_decision_line(5, true), "allow 5");
  EXPECT_EQ(viewer_decision_line(5, false), "deny 5");
  for (const auto& c : {cmd(K::List), cmd(K::Creds), cmd(K::Allow, 7), cmd(K::Deny, 0), cmd(K::Kick, 9),
                        cmd(K::Revoke, std::numeric_limits<std::uint64_t>::max()), cmd(K::Quality, 0, QualityTier::Smooth),
                        cmd(K::Quality, 0, QualityTier::Clear), other("  say hi ")}) {
    EXPECT_EQ(parse_control_command(write_control_command(c)), c) << write_control_command(c);
  }
}

}  // namespace
}  // namespace mw::link_lines
