#include "mw/link/control.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace mw::link {
namespace {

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

}  // namespace
}  // namespace mw::link
