#include "mw/os/logon_task.hpp"

#include <functional>

#include <fmt/format.h>

#include "mw/base/text.hpp"
#include "mw/win/command_line.hpp"
#include "mw/win/process.hpp"
#include "mw/win/sessions.hpp"
#include "schtasks_fixture.hpp"

namespace mw::os {
namespace {

using Args = std::vector<std::string>;
using test::SchtasksTest;
using LogonTaskTest = SchtasksTest;

std::string exe_path() { return win::get_module_file_name().value().string(); }

std::string task_file_name() {
  return fmt::format("myrtlewave-task-{}.xml", win::get_current_process_id());
}

// The file's text, checked to be UTF-16LE with a byte-order mark.
std::string decode_task_xml(const std::string& bytes) {
  EXPECT_TRUE(bytes.starts_with("\xFF\xFE"));
  EXPECT_EQ(bytes.size() % 2, 0u);
  std::u16string units;
  for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
    units.push_back(static_cast<char16_t>(static_cast<unsigned char>(bytes[i]) |
                                          (static_cast<unsigned char>(bytes[i + 1]) << 8)));
  return utf16_to_utf8(units).value_or("<not UTF-16>");
}

TEST_F(LogonTaskTest, WithoutAUserTheTaskComesFromTheCommandLine) {
  for (std::optional<std::string_view> user : {std::optional<std::string_view>{}, std::optional<std::string_view>{""}}) {
    ASSERT_TRUE(install_logon_task(user));
    ASSERT_FALSE(calls().empty());
    EXPECT_EQ(calls().back().args, (Args{"/create", "/tn", "Myrtlewave", "/tr", "\"" + exe_path() + "\"", "/sc",
                                         "onlogon", "/rl", "highest", "/f"}));
    EXPECT_FALSE(calls().back().xml);
  }
  EXPECT_TRUE(logon_task_exists());
  EXPECT_TRUE(temp_empty());
}

TEST_F(LogonTaskTest, ForAUserTheDefinitionIsWrittenOwnerOnlyAndRemoved) {
  const std::string user = "CORP\\a&b<c>\"d'e\xF0\x9F\x98\x80";
  ASSERT_TRUE(install_logon_task(user));

  const auto recorded = calls();
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0].args, (Args{"/create", "/tn", "Myrtlewave", "/xml", (temp_ / task_file_name()).string(), "/f"}));
  ASSERT_TRUE(recorded[0].xml);
  EXPECT_EQ(recorded[0].xml_mode, 0600u);
  EXPECT_NE(recorded[0].xml->find("\x3D\xD8\x00\xDE"), std::string::npos);  // U+1F600 as a surrogate pair
  const std::string escaped = "CORP\\a&amp;b&lt;c&gt;&quot;d'e\xF0\x9F\x98\x80";
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-16\"?>\n"
      "<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\n"
      "  <RegistrationInfo><Author>Myrtlewave</Author></RegistrationInfo>\n"
      "  <Triggers><LogonTrigger><Enabled>true</Enabled><UserId>" + escaped + "</UserId></LogonTrigger></Triggers>\n"
      "  <Principals><Principal id=\"Author\"><UserId>" + escaped + "</UserId><LogonType>InteractiveToken</LogonType>"
      "<RunLevel>HighestAvailable</RunLevel></Principal></Principals>\n"
      "  <Settings>\n"
      "    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\n"
      "    <DisallowStartIfOnBatteries>false</DisallowStartIfOnBatteries>\n"
      "    <StopIfGoingOnBatteries>false</StopIfGoingOnBatteries>\n"
      "    <AllowHardTerminate>true</AllowHardTerminate>\n"
      "    <StartWhenAvailable>false</StartWhenAvailable>\n"
      "    <RunOnlyIfNetworkAvailable>false</RunOnlyIfNetworkAvailable>\n"
      "    <AllowStartOnDemand>true</AllowStartOnDemand>\n"
      "    <Enabled>true</Enabled>\n"
      "    <Hidden>false</Hidden>\n"
      "    <RunOnlyIfIdle>false</RunOnlyIfIdle>\n"
      "    <WakeToRun>false</WakeToRun>\n"
      "    <ExecutionTimeLimit>PT0S</ExecutionTimeLimit>\n"
      "    <Priority>7</Priority>\n"
      "  </Settings>\n"
      "  <Actions Context=\"Author\"><Exec><Command>" + xml_escape(exe_path()) + "</Command></Exec></Actions>\n"
      "</Task>\n";
  EXPECT_EQ(decode_task_xml(*recorded[0].xml), expected);
  EXPECT_TRUE(temp_empty());
  EXPECT_TRUE(logon_task_exists());
}

TEST_F(LogonTaskTest, TheDefinitionIsGoneAfterEveryOutcome) {
  struct Case {
    const char* name;
    std::function<void()> arrange;
    std::string error;  // empty: success
  };
  const Case cases[] = {
      {"accepted", [] {}, ""},
      {"refused", [this] { answer("create", 0x80070005, "ERROR: Access is denied.\r\n"); },
       "schtasks exited with -2147024891: ERROR: Access is denied."},
      {"tool missing", [this] { hide_tool(); }, "could not run schtasks.exe"},
      {"start refused", [] { win::testing::fail_call("create_process", win::error_access_denied, 1); },
       "could not run schtasks.exe"},
  };
  for (const auto& c : cases) {
    c.arrange();
    const auto result = install_logon_task("alice");
    EXPECT_EQ(result ? std::string() : result.error(), c.error) << c.name;
    EXPECT_TRUE(temp_empty()) << c.name;
  }
}

TEST_F(LogonTaskTest, AFileAlreadyAtTheDefinitionsNameIsNeitherUsedNorRemoved) {
  const auto target = root_ / "target";
  schtasks_sim::write_bytes(target, "keep");
  const auto planted = temp_ / task_file_name();
  std::filesystem::create_symlink(target, planted);

  const auto result = install_logon_task("alice");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error(), fmt::format("could not write the task XML to {}: File exists", planted.string()));
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
  EXPECT_EQ(schtasks_sim::read_bytes(target), "keep");
}

TEST_F(LogonTaskTest, InstallFailsWithoutItsOwnPath) {
  win::testing::fail_call("get_module_file_name", win::error_access_denied, 1);
  EXPECT_EQ(install_logon_task(std::nullopt).error(), "could not determine the executable path");
  EXPECT_TRUE(calls().empty());
}

TEST(SchtasksFailureText, FirstNonBlankLineOfStandardErrorInTheOemCodePage) {
  win::testing::ScopedReset reset;
  struct Case {
    std::uint32_t code;
    std::string err;
    std::string want;
  };
  const Case cases[] = {
      {1, "", "schtasks exited with 1: no message"},
      {1, "\r\n \t\r\n", "schtasks exited with 1: no message"},
      {1, " \xFF\r\n", "schtasks exited with 1: no message"},  // 0xFF is a no-break space there
      {0x80041318, "\r\n\r\n  ERROR: The task XML is malformed.  \r\nline 2\r\n",
       "schtasks exited with -2147216616: ERROR: The task XML is malformed."},
      {0xFFFFFFFF, "last line without an end", "schtasks exited with -1: last line without an end"},
      {2, "FEHLER: Zugriff f\x81r Benutzer \x94\x9A.\r\n",
       "schtasks exited with 2: FEHLER: Zugriff f\u00FCr Benutzer \u00F6\u00DC."},
      {0x7FFFFFFF, "a\rb\n", "schtasks exited with 2147483647: a\rb"},  // only a CR before the LF goes
  };
  for (const auto& c : cases) EXPECT_EQ(schtasks_failure_text({c.code, "ignored\n", c.err}), c.want) << c.err;

  // Should the code page conversion give nothing, the bytes are read as UTF-8.
  win::testing::fail_call("multi_byte_to_wide_char", win::error_invalid_parameter);
  EXPECT_EQ(schtasks_failure_text({1, "", "caf\xC3\xA9 \xC3\r\n"}), "schtasks exited with 1: caf\u00E9 \uFFFD");
}

TEST_F(LogonTaskTest, RemovingQueriesFirstAndDeletesOnlyAnExistingTask) {
  ASSERT_TRUE(remove_logon_task());
  EXPECT_EQ(call_args(), (std::vector<Args>{{"/query", "/tn", "Myrtlewave"}}));

  add_task();
  ASSERT_TRUE(remove_logon_task());
  EXPECT_FALSE(task_exists());
  EXPECT_EQ(call_args().back(), (Args{"/delete", "/tn", "Myrtlewave", "/f"}));

  add_task();
  answer("delete", 1, "ERROR: Access is denied.\r\n");
  EXPECT_EQ(remove_logon_task().error(), "schtasks exited with 1: ERROR: Access is denied.");

  hide_tool();
  EXPECT_FALSE(logon_task_exists());
  EXPECT_TRUE(remove_logon_task());  // nothing found, nothing to delete
}

TEST_F(LogonTaskTest, SwitchingCountsAndDeletesTheLegacyValue) {
  struct Case {
    const char* name;
    bool task, legacy, on;
    const char* failing_verb;  // scripted to fail with 1 and "ERROR: Access is denied."
    bool result, task_after, legacy_after;
    std::string printed;
  };
  const Case cases[] = {
      {"on over a legacy value", false, true, true, nullptr, true, true, false, ""},
      {"on, install refused", false, true, true, "create", false, false, true,
       "autostart: schtasks exited with 1: ERROR: Access is denied.\n"},
      {"off", true, true, false, nullptr, true, false, false, ""},
      {"off, delete refused", true, true, false, "delete", false, true, false, ""},
      {"off, nothing there", false, false, false, nullptr, true, false, false, ""},
  };
  for (const auto& c : cases) {
    std::filesystem::remove_all(schtasks_sim::state_folder(root_));
    if (c.task) add_task();
    if (c.legacy) add_legacy_value();
    if (c.failing_verb) answer(c.failing_verb, 1, "ERROR: Access is denied.\r\n");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(set_autostart(c.on), c.result) << c.name;
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), c.printed) << c.name;
    EXPECT_EQ(task_exists(), c.task_after) << c.name;
    EXPECT_EQ(legacy_value(), c.legacy_after) << c.name;
  }
}

TEST_F(LogonTaskTest, TheLegacyValueAloneCountsAsOnEvenWithoutTheTool) {
  hide_tool();
  EXPECT_FALSE(autostart_enabled());
  add_legacy_value();
  EXPECT_TRUE(autostart_enabled());
  remove_legacy_run_value();
  EXPECT_FALSE(legacy_value());
  remove_legacy_run_value();  // already gone: nothing to report
}

TEST(ActiveConsoleUser, JoinsDomainAndUserWhenBothAreKnown) {
  win::testing::ScopedReset reset;
  using Session = win::testing::ConsoleSession;
  struct Case {
    std::optional<Session> session;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {Session{1, u"alice", u"CORP"}, "CORP\\alice"},
      {Session{2, u"\u00E9lise", u""}, "\u00E9lise"},
      {Session{2, u"alice", std::nullopt}, "alice"},              // null domain buffer
      {Session{2, u"alice", u"CO\xDC00RP"}, "alice"},             // domain not UTF-16
      {Session{2, u"al\xD800ice", u"CORP"}, std::nullopt},       // user not UTF-16
      {Session{2, std::nullopt, u"CORP"}, std::nullopt},         // null user buffer
      {Session{2, u"", u"CORP"}, ""},
      {std::nullopt, std::nullopt},                              // nobody at the console
  };
  for (const auto& c : cases) {
    win::testing::set_console_session(c.session);
    EXPECT_EQ(active_console_user(), c.want);
  }
  win::testing::set_console_session(Session{1, u"alice", u"CORP"});
  win::testing::fail_call("wts_query_session_information", win::error_access_denied, 1);
  EXPECT_EQ(active_console_user(), std::nullopt);
  win::testing::fail_call("wts_get_active_console_session_id", win::error_access_denied, 1);
  EXPECT_EQ(active_console_user(), std::nullopt);
  EXPECT_EQ(win::testing::call_count("wts_free_memory"), 9u);  // every buffer handed back
}

TEST(XmlEscape, AmpersandFirstApostropheKept) {
  EXPECT_EQ(xml_escape("a&b<c>d\"e'f"), "a&amp;b&lt;c&gt;d&quot;e'f");
  EXPECT_EQ(xml_escape("&lt;"), "&amp;lt;");
  EXPECT_EQ(xml_escape(""), "");
}

TEST(WindowsCommandLine, EveryArgumentComesBackWhole) {
  const Args args = {"/create", "", "a b", "\"C:\\Program Files\\My App\\x.exe\"", "tab\there", "back\\slash\\",
                     "C:\\dir with space\\", "q\"uote", "\\\\\"", "\xC3\xA9t\xC3\xA9"};
  const auto argv = win::command_line_to_argv(windows_command_line(u"schtasks", args));
  ASSERT_EQ(argv.size(), args.size() + 1);
  EXPECT_EQ(argv[0], u"schtasks");
  for (std::size_t i = 0; i < args.size(); ++i) EXPECT_EQ(utf16_to_utf8_lossy(argv[i + 1]), args[i]);
  // Plain arguments stay unquoted; the tool's own command line reads as one would type it.
  const Args plain = {"/query", "/tn", "Myrtlewave"};
  EXPECT_EQ(windows_command_line(u"schtasks", plain), u"schtasks /query /tn Myrtlewave");
}

}  // namespace
}  // namespace mw::os
