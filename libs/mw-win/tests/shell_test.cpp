#include "mw/win/shell.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace mw::win
