#include "mw/win/shell.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

TEST(ShellExecute, RecordsEveryCallAndAnswersWhatTheTestScripted) {
  testing::ScopedReset reset;
  EXPECT_GT(shell_execute(nullptr, u"open", u"https://example.invalid/", u"", u"", sw_shownormal), 32);
  testing::set_shell_execute_result(se_err_noassoc);
  EXPECT_EQ(shell_execute(nullptr, u"open", u"x.unknown", u"", u"", sw_shownormal), se_err_noassoc);
  testing::fail_call("shell_execute", error_access_denied, 1);
  EXPECT_EQ(shell_execute(nullptr, u"runas", u"/opt/mw/myrtlewave", u"--install-vcam", u"", sw_hide),
            se_err_accessdenied);
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(shell_execute(nullptr, u"open", u"", u"", u"", sw_shownormal), se_err_fnf);

  const auto calls = testing::shell_execute_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], (testing::ShellExecuteCall{u"runas", u"/opt/mw/myrtlewave", u"--install-vcam", u"", sw_hide}));

  testing::reset();
  EXPECT_TRUE(testing::shell_execute_calls().empty());
  EXPECT_GT(shell_execute(nullptr, u"open", u"a", u"", u"", sw_shownormal), 32);
}

TEST(ShellExecute, AFailureIsAtMost32WithTheErrorAsLastError) {
  testing::ScopedReset reset;
  struct Case {
    DWORD code;
    HINSTANCE_RESULT result;
  } cases[] = {{error_cancelled, se_err_accessdenied}, {error_file_not_found, se_err_fnf}, {1450, 0}};
  for (const auto& c : cases) {
    testing::fail_call("shell_execute", c.code, 1);
    EXPECT_EQ(shell_execute(nullptr, u"runas", u"/opt/mw/myrtlewave", u"", u"", sw_hide), c.result) << c.code;
    EXPECT_EQ(get_last_error(), c.code);
  }
}

// The label this process's own token names, as an elevation check reads it.
DWORD own_rid() {
  HANDLE token = NULL_HANDLE;
  if (!open_process_token(get_current_process(), token_query, &token)) return 0;
  alignas(8) std::uint8_t buffer[64];
  DWORD size = 0;
  const bool ok = get_token_information(token, TokenInformationClass::TokenIntegrityLevel, buffer, sizeof buffer, &size);
  (void)close_handle(token);
  if (!ok) return 0;
  auto* label = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(buffer);
  return *get_sid_sub_authority(label->Label.Sid, *get_sid_sub_authority_count(label->Label.Sid) - 1u);
}

class RunasTest : public test::StandInTest {};

TEST_F(RunasTest, OwnTokenFollowsTheElevationVariableAndTheScript) {
  env_.set("MW_WIN_ELEVATED", "0");
  testing::reset();
  EXPECT_EQ(own_rid(), security_mandatory_medium_rid);
  env_.set("MW_WIN_ELEVATED", "1");
  testing::reset();
  EXPECT_EQ(own_rid(), security_mandatory_high_rid);
  testing::set_own_integrity(0x2100);
  EXPECT_EQ(own_rid(), 0x2100u);
  testing::set_own_label_sid({1, 1, 0, 0, 0, 0, 0, 16, 0x00, 0x10, 0, 0});
  EXPECT_EQ(own_rid(), security_mandatory_low_rid);
}

TEST_F(RunasTest, ScriptedRunasStartsTheProgramElevatedOrDeclines) {
  env_.set("MW_WIN_ELEVATED", "0");
  const auto out = root_ / "elevated.txt";
  const std::u16string params = u"-c \"echo $MW_WIN_ELEVATED > " + std::u16string(out.u16string()) + u"\"";

  EXPECT_GT(shell_execute(nullptr, u"runas", u"/bin/sh", params, u"", sw_hide), 32);  // recorded only
  testing::script_runas(testing::Runas::Decline);
  EXPECT_EQ(shell_execute(nullptr, u"runas", u"/bin/sh", params, u"", sw_hide), se_err_accessdenied);
  EXPECT_EQ(get_last_error(), error_cancelled);
  EXPECT_FALSE(std::filesystem::exists(out));

  testing::script_runas(testing::Runas::Start);
  EXPECT_EQ(shell_execute(nullptr, u"runas", u"/no/such/program", params, u"", sw_hide), se_err_fnf);
  EXPECT_EQ(get_last_error(), error_file_not_found);
  EXPECT_GT(shell_execute(nullptr, u"runas", u"/bin/sh", params, u"", sw_hide), 32);
  std::string text;
  for (int i = 0; i < 500 && text.empty(); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::ifstream in(out);
    text.assign(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_EQ(text, "1\n");
}

}  // namespace
}  // namespace mw::win
