#include "features/elevate.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "mw/win/desktop.hpp"
#include "mw/win/shell.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app::elevate {
namespace {

TEST(QuoteArguments, QuotesOnlyWhatNeedsIt) {
  const std::pair<std::string, std::string> cases[] = {
      {"--install-logon-task", "--install-logon-task"},
      {R"(C:\Program Files\App\)", R"("C:\Program Files\App\\")"},
      {"", R"("")"},
      {"a\tb", "\"a\tb\""},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"("a\\\"b")"},
      {R"(C:\x\y)", R"(C:\x\y)"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(quote_arguments(in), out) << in;
}

class ElevationTest : public win::test::StandInTest {};

TEST_F(ElevationTest, IntegrityLevelFromTheOwnLabel) {
  const std::pair<win::DWORD, IntegrityLevel> levels[] = {
      {0x0000, IntegrityLevel::Low},  {0x1000, IntegrityLevel::Low},    {0x1001, IntegrityLevel::High},
      {0x2000, IntegrityLevel::Medium}, {0x2100, IntegrityLevel::High}, {0x3000, IntegrityLevel::High},
      {0x4000, IntegrityLevel::High},
  };
  for (const auto& [rid, level] : levels) {
    win::testing::set_own_integrity(rid);
    EXPECT_EQ(token_integrity_level(), level) << rid;
  }
  // Labels that cannot be read as one: revision 2, no sub-authority, more sub-authorities than
  // were returned, a SID shorter than its header. Each counts as Medium.
  win::testing::set_own_integrity(0x3000);
  const std::vector<std::vector<std::uint8_t>> malformed = {
      {2, 1, 0, 0, 0, 0, 0, 16, 0, 0x30, 0, 0},
      {1, 0, 0, 0, 0, 0, 0, 16, 0, 0x30, 0, 0},
      {1, 2, 0, 0, 0, 0, 0, 16, 0, 0x30, 0, 0},
      {1, 1, 0},
  };
  for (const auto& sid : malformed) {
    win::testing::set_own_label_sid(sid);
    EXPECT_EQ(token_integrity_level(), IntegrityLevel::Medium) << int(sid[0]) << int(sid.size());
  }
  win::testing::reset();
  win::testing::set_own_integrity(0x3000);
  for (const char* call : {"open_process_token", "get_token_information"}) {
    win::testing::fail_call(call, win::error_access_denied, 1);
    EXPECT_EQ(token_integrity_level(), IntegrityLevel::Medium) << call;
  }
  EXPECT_EQ(token_integrity_level(), IntegrityLevel::High);
}

TEST_F(ElevationTest, RelaunchGoesThroughRunasHiddenAndReadsTheRefusal) {
  EXPECT_EQ(relaunch_elevated("--install-logon-task"), ElevationOutcome::Started);
  const auto calls = win::testing::shell_execute_calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].verb, u"runas");
  EXPECT_EQ(calls[0].file, win::get_module_file_name()->u16string());
  EXPECT_EQ(calls[0].parameters, u"--install-logon-task");
  EXPECT_EQ(calls[0].show, win::sw_hide);

  win::testing::fail_call("shell_execute", win::error_cancelled, 1);
  EXPECT_EQ(relaunch_elevated("--remove-logon-task"), ElevationOutcome::Declined);
  win::testing::fail_call("shell_execute", win::error_file_not_found, 1);
  EXPECT_EQ(relaunch_elevated("--remove-logon-task"), ElevationOutcome::Failed);
  win::testing::fail_call("get_module_file_name", win::error_access_denied, 1);
  EXPECT_EQ(relaunch_elevated("--remove-logon-task"), ElevationOutcome::Failed);
  EXPECT_EQ(win::testing::shell_execute_calls().size(), 3u);
}

// set_logon_task_elevated over fakes: the task appears after `appears_at` polls (never when
// nullopt) once the elevated copy started.
struct Fake {
  IntegrityLevel level = IntegrityLevel::Medium;
  ElevationOutcome outcome = ElevationOutcome::Started;
  bool state = false;
  std::optional<int> appears_at;
  int polls = 0, sleeps = 0;
  std::vector<std::string> relaunched;
  std::vector<bool> direct;

  Services services() {
    Services s;
    s.integrity = [this] { return level; };
    s.relaunch = [this](std::string_view a) {
      relaunched.emplace_back(a);
      return outcome;
    };
    s.autostart_enabled = [this] {
      if (outcome == ElevationOutcome::Started && !relaunched.empty() && appears_at && polls++ >= *appears_at)
        state = !state;
      return state;
    };
    s.set_autostart = [this](bool on) {
      direct.push_back(on);
      state = on;
      return true;
    };
    s.sleep_ms = [this](std::uint32_t ms) {
      EXPECT_EQ(ms, 100u);
      ++sleeps;
    };
    return s;
  }
};

TEST(SetLogonTaskElevated, ElevatedDeclinedSeenLateAndNever) {
  {
    Fake f;
    f.level = IntegrityLevel::High;
    EXPECT_TRUE(set_logon_task_elevated(true, f.services()));
    EXPECT_EQ(f.direct, std::vector<bool>{true});
    EXPECT_TRUE(f.relaunched.empty());
  }
  {
    Fake f;
    f.outcome = ElevationOutcome::Declined;
    EXPECT_FALSE(set_logon_task_elevated(true, f.services()));
    EXPECT_EQ(f.sleeps, 0);
    f.state = true;  // already on: true without waiting
    EXPECT_TRUE(set_logon_task_elevated(true, f.services()));
    EXPECT_EQ(f.sleeps, 0);
  }
  {
    Fake f;
    f.appears_at = 5;  // seen at the fifth poll after the first look
    EXPECT_TRUE(set_logon_task_elevated(true, f.services()));
    EXPECT_EQ(f.relaunched, std::vector<std::string>{"--install-logon-task"});
    EXPECT_EQ(f.sleeps, 5);
  }
  {
    Fake f;
    f.state = true;
    EXPECT_FALSE(set_logon_task_elevated(false, f.services()));
    EXPECT_EQ(f.relaunched, std::vector<std::string>{"--remove-logon-task"});
    EXPECT_EQ(f.sleeps, 20);
  }
}

}  // namespace
}  // namespace mw::app::elevate
