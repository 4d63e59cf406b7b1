#include "mw/os/system_commands.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mw/base/text.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/process.hpp"
#include "mw/win/testing.hpp"

namespace mw::os {
namespace {

using protocol::SystemCommand;
using protocol::SystemCommandKind;
using win::testing::KeyInput;
using win::testing::SentInput;

TEST(HttpUrl, OnlyHttpAndHttpsSchemesAfterTrimming) {
  const std::pair<const char*, bool> cases[] = {
      {"http://a", true},       {"  HTTPS://A.example/x \n", true}, {"\u3000https://a", true},
      {"https:/a", false},      {"ftp://a", false},                 {"file:///etc/passwd", false},
      {"mailto:a@b", false},    {"", false},                        {"httpx://a", false},
      {"x http://a", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_http_url(text), expected) << text;
}

TEST(NormalizePath, DotsAreResolvedWithoutClimbingAboveTheRoot) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c", "/a/c"}, {"/a/b/../../..", "/"}, {"/../x", "/x"},
      {"a/../../b", "b"},      {"/a/b/", "/a/b"},       {"./a//b", "a/b"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(normalize_path_lexically(in), std::filesystem::path(out)) << in;
}

class SystemCommands : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    win::testing::set_environment_override("ProgramData", "/pd");
    win::testing::set_environment_override("APPDATA", "/u/AppData/Roaming");
  }
  // Runs the command and returns what it wrote to standard error.
  std::string run(SystemCommandKind kind, std::optional<std::string> argument, bool* result = nullptr) {
    ::testing::internal::CaptureStderr();
    const bool ok = run_system_command(SystemCommand{kind, std::move(argument), "r1"});
    if (result) *result = ok;
    return ::testing::internal::GetCapturedStderr();
  }
  static std::vector<std::u16string> opened() {
    std::vector<std::u16string> files;
    for (const auto& c : win::testing::shell_execute_calls()) {
      EXPECT_EQ(c, (win::testing::ShellExecuteCall{u"open", c.file, u"", u"", win::sw_shownormal}));
      files.push_back(c.file);
    }
    return files;
  }
};

TEST_F(SystemCommands, StartMenuFoldersComeFromEachVariableThatIsSet) {
  EXPECT_EQ(start_menu_program_folders(),
            (std::vector<std::filesystem::path>{"/pd/Microsoft/Windows/Start Menu/Programs",
                                                "/u/AppData/Roaming/Microsoft/Windows/Start Menu/Programs"}));
  win::testing::set_environment_override("ProgramData", std::nullopt);
  EXPECT_EQ(start_menu_program_folders().size(), 1u);
}

TEST_F(SystemCommands, LaunchAppOpensWebLinksAndStartMenuShortcutsOnly) {
  const std::string pd = "/pd/Microsoft/Windows/Start Menu/Programs";
  const std::string user = "/u/AppData/Roaming/Microsoft/Windows/Start Menu/Programs";
  struct Case {
    std::string argument;
    bool opened;
  };
  const Case cases[] = {
      {"  HTTPS://example.invalid/", true},
      {pd + "/Tool.lnk", true},
      {user + "/Sub/App.LNK", true},
      {user + "/./Sub/../App.lnk", true},   // opened as .../Programs/App.lnk
      {pd + "/../../../../../Windows/evil.lnk", false},  // climbs out of the Start Menu
      {"/pd/microsoft/Windows/Start Menu/Programs/Tool.lnk", false},  // folder case differs
      {user + "/App.exe", false},
      {user + "/.lnk", false},  // no extension, only a name
      {user + "/App.lnk.txt", false},
      {"/elsewhere/App.lnk", false},
      {"ftp://example.invalid/", false},
  };
  for (const auto& c : cases) {
    win::testing::reset();
    win::testing::set_environment_override("ProgramData", "/pd");
    win::testing::set_environment_override("APPDATA", "/u/AppData/Roaming");
    bool ok = false;
    const std::string err = run(SystemCommandKind::LaunchApp, c.argument, &ok);
    EXPECT_EQ(ok, c.opened) << c.argument;
    if (c.opened) {
      // The shell gets the normalised path that passed the check, not the text as it came.
      const std::string target = is_http_url(c.argument) ? c.argument : normalize_path_lexically(c.argument).string();
      EXPECT_EQ(opened(), std::vector<std::u16string>{mw::utf8_to_utf16_lossy(target)}) << c.argument;
      EXPECT_EQ(err, "");
    } else {
      EXPECT_TRUE(opened().empty()) << c.argument;
      EXPECT_EQ(err, "[system] refused launchApp of \"" + c.argument +
                         "\" \u2014 not a Start-Menu shortcut or an http(s) URL\n");
    }
  }
}

TEST_F(SystemCommands, RefusalLinesQuoteTheArgumentSoItCannotForgeALine) {
  EXPECT_EQ(run(SystemCommandKind::OpenUrl, "file:///x\"\\\n[system] ok"),
            "[system] refused openURL of a non-http(s) target: \"file:///x\\\"\\\\\\x0A[system] ok\"\n");
}

TEST_F(SystemCommands, OpenUrlOpensOnlyWebLinksAndTheShellsAnswerDecides) {
  bool ok = false;
  EXPECT_EQ(run(SystemCommandKind::OpenUrl, "http://a.invalid", &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_EQ(run(SystemCommandKind::OpenUrl, "mailto:a@b.invalid", &ok),
            "[system] refused openURL of a non-http(s) target: \"mailto:a@b.invalid\"\n");
  EXPECT_FALSE(ok);
  win::testing::set_shell_execute_result(win::se_err_noassoc);
  EXPECT_EQ(run(SystemCommandKind::OpenUrl, "http://b.invalid", &ok), "");
  EXPECT_FALSE(ok);
  EXPECT_EQ(opened(), (std::vector<std::u16string>{u"http://a.invalid", u"http://b.invalid"}));
}

TEST_F(SystemCommands, WithoutAnArgumentNothingIsOpenedOrWritten) {
  for (auto kind : {SystemCommandKind::LaunchApp, SystemCommandKind::OpenUrl}) {
    bool ok = true;
    EXPECT_EQ(run(kind, std::nullopt, &ok), "");
    EXPECT_FALSE(ok);
  }
  EXPECT_TRUE(opened().empty());
}

TEST_F(SystemCommands, VolumeAndMediaKindsTapTheirKey) {
  const std::pair<SystemCommandKind, win::WORD> cases[] = {
      {SystemCommandKind::VolumeUp, 0xAF},       {SystemCommandKind::VolumeDown, 0xAE},
      {SystemCommandKind::VolumeMute, 0xAD},     {SystemCommandKind::MediaPlayPause, 0xB3},
      {SystemCommandKind::MediaNext, 0xB0},      {SystemCommandKind::MediaPrevious, 0xB1},
  };
  for (const auto& [kind, vk] : cases) {
    win::testing::reset();
    bool ok = false;
    EXPECT_EQ(run(kind, "ignored", &ok), "");
    EXPECT_TRUE(ok);
    EXPECT_EQ(win::testing::send_input_calls(),
              (std::vector<std::vector<SentInput>>{{KeyInput{vk, 0, 0}, KeyInput{vk, 0, win::keyeventf_keyup}}}));
    win::testing::fail_call("send_input", win::error_access_denied, 1);
    EXPECT_FALSE(run_system_command(SystemCommand{kind, std::nullopt, std::nullopt}));
  }
}

TEST_F(SystemCommands, UnsupportedKindsFailWithoutDoingAnything) {
  for (auto kind : {SystemCommandKind::BrightnessUp, SystemCommandKind::BrightnessDown, SystemCommandKind::LookUp,
                    SystemCommandKind::NotificationCenter}) {
    bool ok = true;
    EXPECT_EQ(run(kind, "http://a.invalid", &ok), "");
    EXPECT_FALSE(ok);
  }
  EXPECT_TRUE(win::testing::send_input_calls().empty());
  EXPECT_TRUE(opened().empty());
}

TEST_F(SystemCommands, ShowDesktopMinimisesVisibleWindowsOfOtherProgramsOnly) {
  namespace t = win::testing;
  const win::DWORD self = win::get_current_process_id();
  t::add_process({.pid = self, .image = "/bin/myrtlewave"});
  t::add_process({.pid = 4242, .image = "/bin/editor"});
  const win::HWND own = t::add_window({.pid = self, .title = u"Myrtlewave"});
  bool ok = true;
  EXPECT_EQ(run(SystemCommandKind::ShowDesktop, std::nullopt, &ok), "");
  EXPECT_FALSE(ok) << "only the program's own window is visible";

  const win::HWND editor = t::add_window({.pid = 4242, .title = u"Editor"});
  const win::HWND hidden = t::add_window({.pid = 4242, .title = u"Hidden", .visible = false});
  const win::HWND already = t::add_window({.pid = 4242, .title = u"Min", .minimized = true});
  EXPECT_EQ(run(SystemCommandKind::ShowDesktop, std::nullopt, &ok), "");
  EXPECT_TRUE(ok);
  EXPECT_TRUE(t::is_minimized(editor));
  EXPECT_FALSE(t::is_minimized(own));
  EXPECT_FALSE(t::is_minimized(hidden));
  std::size_t minimise_calls = 0;
  for (const auto& c : t::desktop_calls()) {
    if (c.call != "show_window") continue;
    EXPECT_EQ(c.target, reinterpret_cast<std::uintptr_t>(editor));
    EXPECT_EQ(c.value, win::sw_minimize);
    ++minimise_calls;
  }
  EXPECT_EQ(minimise_calls, 1u) << "hidden and already minimised windows are left alone";
  (void)already;
}

TEST_F(SystemCommands, InfoBoxAndExplorer) {
  show_info_message("Myrtlewave", "Already running \u2713");
  EXPECT_EQ(win::testing::message_box_calls(),
            (std::vector<win::testing::MessageBoxCall>{{u"Already running \u2713", u"Myrtlewave", win::mb_iconinformation}}));
  open_in_explorer("/home/u/Downloads/Myrtlewave/a b.txt");
  EXPECT_EQ(win::testing::shell_execute_calls(),
            (std::vector<win::testing::ShellExecuteCall>{
                {u"open", u"explorer.exe", u"\"/home/u/Downloads/Myrtlewave/a b.txt\"", u"", win::sw_shownormal}}));
}

}  // namespace
}  // namespace mw::os
