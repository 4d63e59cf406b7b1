// The assistant's to-do lists: the Markdown file they become, where it goes and how it replaces
// what is there, and what the loop does with one from the phone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "features/agent_task.hpp"
#include "loop_fixture.hpp"
#include "mw/app/language.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/shell.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
namespace t = win::testing;
using protocol::AgentTask;

TEST(TodoFile, ContentAndClipboardLines) {
  struct Case {
    AgentTask task;
    std::string lines;
    std::string content;
  };
  const Case cases[] = {
      {{"Trip", {"pack", "book a taxi"}, std::nullopt}, "- pack\n- book a taxi", "# Trip\n\n- pack\n- book a taxi\n"},
      // No items: the title, an empty line and an empty line.
      {{"Nothing", {}, std::nullopt}, "", "# Nothing\n\n\n"},
      // Items are kept as they came, an empty one and inner line feeds included.
      {{"", {"", "a\nb"}, std::nullopt}, "- \n- a\nb", "# \n\n- \n- a\nb\n"},
      {{"Call", {"ring Ann"}, "Remind me to ring Ann."},
       "- ring Ann",
       "# Call\n\n- ring Ann\n\n---\n\nRemind me to ring Ann.\n"},
      // An empty transcript is no transcript.
      {{"Call", {"ring Ann"}, ""}, "- ring Ann", "# Call\n\n- ring Ann\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(agent_task::todo_lines(c.task.items), c.lines) << c.task.title;
    EXPECT_EQ(agent_task::todo_file_content(c.task), c.content) << c.task.title;
  }
  EXPECT_EQ(agent_task::todo_file_name(1'700'000'000), "Myrtlewave-tasks-1700000000.md");
}

class TodoFileOnDisk : public win::test::StandInTest {
 protected:
  fs::path folder() const { return root_ / "Downloads" / "Myrtlewave"; }
  const AgentTask task{"../../escape", {"one"}, std::nullopt};
};

TEST_F(TodoFileOnDisk, MakesTheFolderAndNamesTheFileByTimeOnly) {
  const auto path = agent_task::save_todo_file(folder(), task, 42);
  ASSERT_TRUE(path);
  // The phone's title is in the file, never in its name.
  EXPECT_EQ(*path, folder() / "Myrtlewave-tasks-42.md");
  EXPECT_EQ(read_file(*path).value_or(""), "# ../../escape\n\n- one\n");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 1);
}

TEST_F(TodoFileOnDisk, ReplacesAFileOrALinkOfTheSameNameWithoutWritingThroughTheLink) {
  fs::create_directories(folder());
  const fs::path outside = root_ / "elsewhere.txt";
  ASSERT_TRUE(write_file_atomic(outside, "keep me"));
  ASSERT_TRUE(write_file_atomic(folder() / "Myrtlewave-tasks-1.md", "an older list"));
  fs::create_symlink(outside, folder() / "Myrtlewave-tasks-2.md");
  for (std::uint64_t seconds : {1u, 2u}) {
    const auto path = agent_task::save_todo_file(folder(), task, seconds);
    ASSERT_TRUE(path) << seconds;
    EXPECT_FALSE(fs::is_symlink(*path)) << seconds;
    EXPECT_EQ(read_file(*path).value_or(""), "# ../../escape\n\n- one\n") << seconds;
  }
  EXPECT_EQ(read_file(outside).value_or(""), "keep me");
  // Nothing half-written is left beside them.
  EXPECT_EQ(std::distance(fs::directory_iterator(folder()), fs::directory_iterator()), 2);
}

TEST_F(TodoFileOnDisk, AFolderInTheWayIsAFailure) {
  fs::create_directories(folder().parent_path());
  ASSERT_TRUE(write_file_atomic(folder(), "a file where the folder goes"));
  EXPECT_FALSE(agent_task::save_todo_file(folder(), task, 7));
  fs::remove(folder());
  fs::create_directories(folder() / "Myrtlewave-tasks-7.md");
  EXPECT_FALSE(agent_task::save_todo_file(folder(), task, 7));
}

class AgentTaskEvent : public testing::LoopTest<win::test::StandInTest> {
 protected:
  void SetUp() override {
    LoopTest::SetUp();
    env_.set("USERPROFILE", root_.string());
  }
  fs::path folder() const { return root_ / "Downloads" / "Myrtlewave"; }
  void send(AgentTask task) { dispatch_network_event(loop, net::event::AgentTask{std::move(task)}); }
};

TEST_F(AgentTaskEvent, SavesTheListCopiesItAndShowsTheFileSelected) {
  const std::uint64_t before = unix_seconds_now();
  send({"Trip", {"pack", "book a taxi"}, "from the car"});
  const std::uint64_t after = unix_seconds_now();

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder())) files.push_back(entry.path());
  ASSERT_EQ(files.size(), 1u);
  const fs::path path = files[0];
  bool named_by_time = false;
  for (std::uint64_t s = before; s <= after; ++s) named_by_time |= path.filename() == agent_task::todo_file_name(s);
  EXPECT_TRUE(named_by_time) << path;
  EXPECT_EQ(read_file(path).value_or(""), "# Trip\n\n- pack\n- book a taxi\n\n---\n\nfrom the car\n");

  EXPECT_EQ(t::clipboard_text(), u"- pack\n- book a taxi");
  EXPECT_EQ(out, (std::vector<std::string>{"  agent task: 2 item(s) → " + path.string()}));
  EXPECT_EQ(loop.app.ui.copy().pending_balloon, std::pair(std::string("To-dos received"), std::string("Trip")));
  const t::ShellExecuteCall select{u"open", u"explorer.exe", u"/select,\"" + utf8_to_utf16_lossy(path.string()) + u"\"",
                                   u"", win::sw_shownormal};
  EXPECT_EQ(t::shell_execute_calls(), std::vector{select});
}

TEST_F(AgentTaskEvent, AnEmptyListEmptiesTheClipboardAndReadsInChinese) {
  set_chinese_ui(true);
  t::put_clipboard_text(u"before");
  send({"空", {}, std::nullopt});
  EXPECT_EQ(t::clipboard_text(), u"");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_TRUE(out[0].starts_with("  agent task: 0 item(s) → ")) << out[0];
  EXPECT_EQ(loop.app.ui.copy().pending_balloon, std::pair(std::string("已收到待办"), std::string("空")));
  set_chinese_ui(false);
}

TEST_F(AgentTaskEvent, AFailedWriteStopsQuietlyAfterTheClipboard) {
  fs::create_directories(folder().parent_path());
  ASSERT_TRUE(write_file_atomic(folder(), "a file where the folder goes"));
  send({"Trip", {"pack"}, std::nullopt});
  EXPECT_EQ(t::clipboard_text(), u"- pack");
  EXPECT_TRUE(out.empty());
  EXPECT_TRUE(err.empty());
  EXPECT_FALSE(loop.app.ui.copy().pending_balloon);
  EXPECT_TRUE(t::shell_execute_calls().empty());
}

}  // namespace
}  // namespace mw::app
