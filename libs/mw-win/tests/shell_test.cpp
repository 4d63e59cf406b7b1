#include "mw/win/shell.hpp"

#include <gtest/gtest.h>

#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

TEST(ShellExecute, RecordsEveryCallAndAnswersWhatTheTestScripted) {
  testing::ScopedReset reset;
  EXPECT_GT(shell_execute(nullptr, u"open", u"https://example.invalid/", u"", u"", SW_SHOWNORMAL), 32);
  testing::set_shell_execute_result(SE_ERR_NOASSOC);
  EXPECT_EQ(shell_execute(nullptr, u"open", u"x.unknown", u"", u"", SW_SHOWNORMAL), SE_ERR_NOASSOC);
  testing::fail_call("shell_execute", ERROR_ACCESS_DENIED, 1);
  EXPECT_EQ(shell_execute(nullptr, u"runas", u"/opt/mw/myrtlewave", u"--install-vcam", u"", SW_HIDE),
            SE_ERR_ACCESSDENIED);
  EXPECT_EQ(get_last_error(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(shell_execute(nullptr, u"open", u"", u"", u"", SW_SHOWNORMAL), SE_ERR_FNF);

  const auto calls = testing::shell_execute_calls();
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2], (testing::ShellExecuteCall{u"runas", u"/opt/mw/myrtlewave", u"--install-vcam", u"", SW_HIDE}));

  testing::reset();
  EXPECT_TRUE(testing::shell_execute_calls().empty());
  EXPECT_GT(shell_execute(nullptr, u"open", u"a", u"", u"", SW_SHOWNORMAL), 32);
}

}  // namespace
}  // namespace mw::win
