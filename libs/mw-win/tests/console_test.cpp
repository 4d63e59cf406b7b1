#include "mw/win/console.hpp"

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

using ConsoleTest = test::StandInTest;
using testing::ConsoleAttachment;

TEST_F(ConsoleTest, ProcessListFollowsTheAttachment) {
  const DWORD self = static_cast<DWORD>(::getpid());
  const DWORD parent = static_cast<DWORD>(::getppid());
  DWORD ids[2] = {0, 0};

  // Unscripted, the environment decides; unset means a terminal's console.
  env_.set("MW_WIN_CONSOLE", "alone");
  EXPECT_EQ(get_console_process_list(ids, 2), 1u);
  env_.set("MW_WIN_CONSOLE", std::nullopt);
  EXPECT_EQ(get_console_process_list(ids, 2), 2u);
  EXPECT_EQ(ids[0], self);
  EXPECT_EQ(ids[1], parent);

  testing::set_console_attachment(ConsoleAttachment::Alone);
  ids[1] = 0;
  EXPECT_EQ(get_console_process_list(ids, 2), 1u);
  EXPECT_EQ(ids[0], self);
  EXPECT_EQ(ids[1], 0u);

  // Too small a list: the count it needs, nothing stored.
  testing::set_console_attachment(ConsoleAttachment::Shared);
  DWORD one[1] = {0};
  EXPECT_EQ(get_console_process_list(one, 1), 2u);
  EXPECT_EQ(one[0], 0u);

  testing::set_console_attachment(ConsoleAttachment::None);
  EXPECT_EQ(get_console_process_list(ids, 2), 0u);
  EXPECT_EQ(get_last_error(), error_invalid_handle);
}

TEST_F(ConsoleTest, OnlyTheStandardHandlesAreConsoleHandlesUntilTheConsoleIsFreed) {
  testing::set_console_attachment(ConsoleAttachment::Alone);
  const HANDLE out = get_std_handle(std_output_handle);
  ASSERT_NE(out, NULL_HANDLE);
  ASSERT_NE(out, invalid_handle_value);
  EXPECT_EQ(get_std_handle(std_output_handle), out);
  EXPECT_EQ(get_std_handle(7), invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
  DWORD mode = 0;
  EXPECT_TRUE(get_console_mode(out, &mode));
  EXPECT_EQ(mode, 0x3u);

  const HANDLE file = create_file(root_ / "plain.txt", generic_write, 0, nullptr, CreationDisposition::CreateAlways, 0);
  EXPECT_FALSE(get_console_mode(file, &mode));
  EXPECT_EQ(get_last_error(), error_invalid_handle);
  close_handle(file);

  EXPECT_TRUE(free_console());
  EXPECT_TRUE(testing::console_freed());
  EXPECT_FALSE(get_console_mode(out, &mode));
  EXPECT_EQ(get_console_process_list(&mode, 1), 0u);

  testing::set_console_attachment(ConsoleAttachment::None);
  EXPECT_FALSE(get_console_mode(get_std_handle(std_output_handle), &mode));
}

TEST_F(ConsoleTest, SetStdHandleSendsTheStreamToAnAppendingFile) {
  const auto path = root_ / "redirected.log";
  std::ofstream(path) << "earlier\n";
  const HANDLE file = create_file(path, file_append_data, file_share_read | file_share_write | file_share_delete,
                                  nullptr, CreationDisposition::OpenAlways, file_attribute_normal);
  ASSERT_NE(file, invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_already_exists);

  EXPECT_FALSE(set_std_handle(std_error_handle, HANDLE{0x7770}));
  EXPECT_EQ(get_last_error(), error_invalid_handle);
  EXPECT_FALSE(set_std_handle(0, file));
  EXPECT_EQ(get_last_error(), error_invalid_parameter);

  // Standard error itself is redirected for a moment, and put back from a saved copy.
  const int saved = ::dup(2);
  ASSERT_GE(saved, 0);
  const bool set = set_std_handle(std_error_handle, file);
  const HANDLE now = get_std_handle(std_error_handle);
  std::fputs("to the file\n", stderr);
  std::fflush(stderr);
  ::dup2(saved, 2);
  ::close(saved);
  ASSERT_TRUE(set);
  EXPECT_EQ(now, file);

  std::stringstream text;
  text << std::ifstream(path).rdbuf();
  EXPECT_EQ(text.str(), "earlier\nto the file\n");
  EXPECT_TRUE(close_handle(file));
}

TEST_F(ConsoleTest, FailuresAreScriptable) {
  for (const char* call : {"get_console_process_list", "get_console_mode", "free_console", "set_std_handle"}) {
    testing::fail_call(call, error_access_denied);
  }
  DWORD ids[2];
  EXPECT_EQ(get_console_process_list(ids, 2), 0u);
  EXPECT_FALSE(get_console_mode(get_std_handle(std_output_handle), ids));
  EXPECT_FALSE(free_console());
  EXPECT_FALSE(set_std_handle(std_output_handle, get_std_handle(std_output_handle)));
  EXPECT_EQ(get_last_error(), error_access_denied);
}

}  // namespace
}  // namespace mw::win
