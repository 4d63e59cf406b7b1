#include "mw/app/command_line.hpp"

#include <gtest/gtest.h>

#include "mw/app/language.hpp"

namespace mw::app {
namespace {

CommandLineOptions parse(std::vector<std::string> args) { return parse_command_line(args).options; }

TEST(CommandLine, OptionalValuesAndConsumedArguments) {
  EXPECT_EQ(parse({"--scan", "--no-tray"}).scan_range, std::nullopt);
  EXPECT_TRUE(parse({"--scan", "--no-tray"}).no_tray);
  EXPECT_EQ(parse({"--scan", "10.0.0"}).scan_range, "10.0.0");

  // --connect takes the next argument whatever it looks like.
  auto c = parse({"--connect", "--no-tray"});
  EXPECT_EQ(c.phone_address, "--no-tray");
  EXPECT_FALSE(c.no_tray);
  EXPECT_EQ(parse({"--connect", "1.2.3.4", "--connect"}).phone_address, std::nullopt);

  // --connect and --doctor share one field; the last writer wins.
  auto d = parse({"--connect", "1.1.1.1", "--doctor"});
  EXPECT_TRUE(d.doctor_mode);
  EXPECT_EQ(d.phone_address, "1.1.1.1");
  EXPECT_EQ(parse({"--doctor", "1.1.1.1", "--connect", "2.2.2.2"}).phone_address, "2.2.2.2");

  EXPECT_EQ(parse({"--link-probe"}).link_probe_path, "");
  EXPECT_EQ(parse({"--link-probe", "/x/host"}).link_probe_path, "/x/host");
}

TEST(CommandLine, PreviewHelpAndUnknownArguments) {
  EXPECT_FALSE(parse({"--preview", "--no-preview"}).preview);
  EXPECT_FALSE(parse({"--no-preview", "--preview"}).preview);
  EXPECT_TRUE(parse({"--preview"}).preview);
  EXPECT_TRUE(parse_command_line(std::vector<std::string>{"--scan", "--help"}).help);
  EXPECT_TRUE(parse_command_line(std::vector<std::string>{"-h"}).help);
  EXPECT_EQ(parse({"--NO-TRAY", "-no-tray", "--no-tray=1", "x", "-"}), CommandLineOptions{});
}

TEST(CommandLine, ModeOrderAndLogonTaskArguments) {
  struct Case {
    std::vector<std::string> args;
    RunMode mode;
  };
  const Case cases[] = {
      {{}, RunMode::Normal},
      {{"--version", "--scan"}, RunMode::Version},
      {{"--install-vcam", "--scan"}, RunMode::CameraInstall},
      {{"--install-logon-task-for"}, RunMode::Normal},
      {{"--install-logon-task-for", "--no-tray"}, RunMode::Normal},
      {{"--install-logon-task-for", "bob"}, RunMode::LogonTask},
      {{"--preview-selftest", "--doctor"}, RunMode::PipelineSelftest},
      {{"--doctor", "--link-probe"}, RunMode::Doctor},
      {{"--link-probe", "--audio-selftest"}, RunMode::LinkProbe},
      {{"--vcam-selftest"}, RunMode::CameraSelftest},
  };
  for (const auto& c : cases) EXPECT_EQ(select_mode(parse(c.args)), c.mode) << c.args.size();

  EXPECT_FALSE(logon_task_installs(parse({"--remove-logon-task"})));
  EXPECT_TRUE(logon_task_installs(parse({"--remove-logon-task", "--install-logon-task-active-user"})));
  EXPECT_TRUE(logon_task_installs(parse({"--install-logon-task"})));
}

TEST(CommandLine, HelpRowsArePaddedByCharacters) {
  set_chinese_ui(false);
  const std::string text = usage_text();
  EXPECT_TRUE(text.starts_with("Myrtlewave for Windows\n\nUsage:\n  myrtlewave     Discover, connect"));
  // The CJK key is padded by characters, not display columns.
  EXPECT_NE(text.find("\n  --doctor [ip[:port]]   Explain why"), std::string::npos);
  EXPECT_NE(text.find("\n  ai <内容>               Add a turn"), std::string::npos);
  EXPECT_NE(text.find("\n  --vdisplay-probe     Check whether"), std::string::npos);
  EXPECT_TRUE(text.ends_with("(second screen) driver is installed\n"));
  set_chinese_ui(true);
  EXPECT_NE(usage_text().find("\n  quit                  退出\n"), std::string::npos);
  set_chinese_ui(false);
}

}  // namespace
}  // namespace mw::app
