#include "mw/link/control.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <vector>

#include "mw/link/status_lines.hpp"

namespace mw::link {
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

TEST(ControlCommands, RevokeNumberIsClampedToThirtyTwoBits) {
  EXPECT_EQ(revoke_number(3), 3u);
  EXPECT_EQ(revoke_number(99999999999), 4294967295u);
}

TEST(ControlCommands, Lines) {
  EXPECT_EQ(received_line(""), "[ctl] received: ");
  const std::string long_line(300, 'a');
  EXPECT_EQ(received_line(long_line), "[ctl] received: " + std::string(120, 'a'));
  // 120 characters, not bytes, and the cut never splits one.
  EXPECT_EQ(received_line(std::string(130, 'x').insert(0, "é")), "[ctl] received: é" + std::string(119, 'x'));
  EXPECT_EQ(received_line("kick 1\x1b[2J"), "[ctl] received: kick 1\\x1B[2J");

  const std::string tail = "; use list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | quality clear|auto|smooth";
  EXPECT_EQ(unknown_command_line(""), "[ctl] unknown command \"\"" + tail);
  EXPECT_EQ(unknown_command_line("  allow -7 "), "[ctl] unknown command \"allow -7\"" + tail);
  EXPECT_EQ(unknown_command_line("say \"hi\"\\"), "[ctl] unknown command \"say \\\"hi\\\"\\\\\"" + tail);

  EXPECT_EQ(not_attached_nothing_kicked_line(5), "[ctl] viewer=5 is not attached; nothing kicked");
  EXPECT_EQ(kicked_line(5), "[ctl] viewer=5 kicked");
  EXPECT_EQ(not_attached_nothing_changed_line(9), "[ctl] viewer=9 is not attached; nothing changed");
  EXPECT_EQ(control_requested_line(4, true, std::string("cred-2")),
            "[ctl] viewer=4 canControl=true requested (allow), remembered for cred-2");
  EXPECT_EQ(control_requested_line(4, false, std::nullopt),
            "[ctl] viewer=4 canControl=false requested (deny), this session only (no remembered browser)");
  EXPECT_EQ(not_remembered_line(4294967295u), "[ctl] credential 4294967295 is not remembered; nothing revoked");
  EXPECT_EQ(forgotten_line("cred-3", "Ann's \"laptop\""), "[cred] cred-3 (\"Ann's \\\"laptop\\\"\") is forgotten");
  EXPECT_EQ(viewer_disconnected_line(8), "[cred] viewer=8 was disconnected");
  EXPECT_EQ(stdin_closed_line(), "[ctl] stdin closed; the control plane is gone, the room is not");
}

TEST(StatusLines, ViewerListAndGrant) {
  const ViewerControl two[] = {{3, true}, {5, false}};
  EXPECT_EQ(format_viewer_list(two), "[ctl] viewers=2 [3:allow, 5:deny]");
  EXPECT_EQ(format_viewer_list({}), "[ctl] viewers=0 []");
  EXPECT_EQ(format_grant_line(7, true, "the app put it in force"),
            "[ctl] viewer=7 canControl=true (the app put it in force)");
  EXPECT_EQ(format_quality_line(QualityTier::Smooth, "manual"), "[quality] tier=smooth (manual)");
}

TEST(StatusLines, AdaptWindowRate) {
  struct Case {
    std::uint64_t sent, dropped;
    std::string rate;
  };
  const Case cases[] = {
      {90, 10, "10.0"},
      {0, 0, "0.0"},
      {2, 1, "33.3"},
      {0, 5, "100.0"},
      // The sum saturates instead of wrapping to a tiny divisor.
      {std::numeric_limits<std::uint64_t>::max(), std::numeric_limits<std::uint64_t>::max(), "100.0"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(format_adapt_window(c.sent, c.dropped, 4, QualityTier::Clear),
              "[adapt] window sent=" + std::to_string(c.sent) + " dropped=" + std::to_string(c.dropped) +
                  " rate=" + c.rate + "% pli=4 tier=clear");
}

TEST(StatusLines, ChannelLine) {
  EXPECT_EQ(format_channel_line("pointer", false, std::optional<std::uint16_t>(0)),
            "[input] channel 'pointer' ordered=Some(false) maxRetransmits=Some(Some(0))");
  EXPECT_EQ(format_channel_line("actions", true, std::optional<std::uint16_t>()),
            "[input] channel 'actions' ordered=Some(true) maxRetransmits=Some(None)");
  EXPECT_EQ(format_channel_line("x\ny", std::nullopt, std::nullopt),
            "[input] channel 'x\\x0Ay' ordered=None maxRetransmits=None");
}

}  // namespace
}  // namespace mw::link
