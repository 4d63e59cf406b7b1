#include "mw/win/process.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "mw/win/command_line.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "pipe_text.hpp"

namespace mw::win {
namespace {

using ProcessTest = test::StandInTest;

TEST(CommandLineToArgv, FollowsTheWindowsRuntimeRules) {
  struct Case {
    std::u16string_view line;
    std::vector<std::u16string> argv;
  };
  const Case cases[] = {
      {u"prog a  b\t c ", {u"prog", u"a", u"b", u"c"}},
      {u"\"C:\\Program Files\\x.exe\" /a", {u"C:\\Program Files\\x.exe", u"/a"}},
      {u"\"a b\"c\\\" d", {u"a bc\\ d"}},  // in the program name every quote toggles
      {u"p \"a b\" c", {u"p", u"a b", u"c"}},
      {u"p a\\\\b \\x", {u"p", u"a\\\\b", u"\\x"}},    // backslashes before no quote are plain
      {u"p a\\\"b", {u"p", u"a\"b"}},                  // odd: a literal quote
      {u"p a\\\\\"b c\"", {u"p", u"a\\b c"}},          // even: half of them, and the quote toggles
      {u"p a\\\\\\\"b", {u"p", u"a\\\"b"}},            // three: one backslash and a quote
      {u"p \"x\\\\\" y", {u"p", u"x\\", u"y"}},        // a quoted argument ending in a backslash
      {u"p \"a\"\"b\" \"c\"\"\"", {u"p", u"a\"b", u"c\""}},  // "" inside quotes
      {u"p \"\" x", {u"p", u"", u"x"}},
      {u"p a\"b c\"d", {u"p", u"ab cd"}},
      {u"p \"open", {u"p", u"open"}},
      {u"p trailing\\\\", {u"p", u"trailing\\\\"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(command_line_to_argv(c.line), c.argv) << std::string(c.line.begin(), c.line.end());
  }
}

struct Pipe {
  HANDLE read = NULL_HANDLE, write = NULL_HANDLE;
  // `inherit`: the child's end may be inherited. The child writes, unless `child_reads`.
  explicit Pipe(bool inherit, bool child_reads = false) {
    const SecurityAttributes sa{.inherit_handle = inherit};
    EXPECT_TRUE(create_pipe(&read, &write, &sa, 0));
    EXPECT_TRUE(set_handle_information(child_reads ? write : read, handle_flag_inherit, 0));
  }
  void close_write() {
    close_handle(write);
    write = NULL_HANDLE;
  }
  ~Pipe() {
    close_handle(read);
    if (write != NULL_HANDLE) close_handle(write);
  }
  std::string drain() const { return test::read_pipe_to_end(read); }
};

struct Child {
  ProcessInformation info;
  DWORD exit_code() const {
    EXPECT_EQ(wait_for_single_object(info.process, infinite), wait_object_0);
    DWORD code = 0;
    EXPECT_TRUE(get_exit_code_process(info.process, &code));
    return code;
  }
  ~Child() {
    close_handle(info.process);
    close_handle(info.thread);
  }
};

TEST_F(ProcessTest, ChildWritesThroughInheritedPipesOnly) {
  Pipe out(true), err(false);  // the error pipe is not inheritable: the child's writes are lost
  const StartupInfo si{startf_usestdhandles, NULL_HANDLE, out.write, err.write};
  Child child;
  ASSERT_TRUE(create_process(u"", u"sh -c \"cat; printf '%s|' \\\"$0\\\" 'a\\\"b'; printf e >&2; exit 7\" x",
                             true, create_no_window, u"", si, &child.info));
  out.close_write();
  err.close_write();
  EXPECT_EQ(out.drain(), "x|a\"b|");  // standard input was empty; the argument came through whole
  EXPECT_EQ(err.drain(), "");
  EXPECT_EQ(child.exit_code(), 7u);
  EXPECT_GT(child.info.process_id, 0u);
}

TEST_F(ProcessTest, WaitTimesOutUntilTheChildEnds) {
  Pipe in(true, true);
  const StartupInfo si{startf_usestdhandles, in.read, NULL_HANDLE, NULL_HANDLE};
  Child child;
  ASSERT_TRUE(create_process(u"", u"sh.exe -c \"read line\"", true, 0, u"", si, &child.info));
  EXPECT_EQ(wait_for_single_object(child.info.process, 20), wait_timeout);
  DWORD code = 0;
  EXPECT_TRUE(get_exit_code_process(child.info.process, &code));
  EXPECT_EQ(code, still_active);
  in.close_write();  // end of input: `read` fails and the shell exits with 1
  EXPECT_EQ(child.exit_code(), 1u);
}

TEST_F(ProcessTest, EnvironmentBlockIsExactlyWhatTheChildGets) {
  Pipe out(true);
  const StartupInfo si{startf_usestdhandles, NULL_HANDLE, out.write, NULL_HANDLE};
  test::ScopedEnv env;
  env.set("MW_WIN_TEST_PARENT_ONLY", "leak");
  // The parent's own block plus one variable; then a block without the parent's variable.
  std::u16string block = get_environment_strings();
  block.pop_back();
  block += u"MW_WIN_TEST_ADDED=s3cret";
  block.push_back(u'\0');
  block.push_back(u'\0');
  const std::u16string line = u"sh -c \"printf '%s|%s' \\\"$MW_WIN_TEST_ADDED\\\" \\\"$MW_WIN_TEST_PARENT_ONLY\\\"\"";
  ProcessInformation info;
  EXPECT_FALSE(create_process(u"", line, true, 0, block, u"", si, &info));  // no unicode flag
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
  {
    Child child;
    ASSERT_TRUE(create_process(u"", line, true, create_unicode_environment, block, u"", si, &child.info));
    EXPECT_EQ(child.exit_code(), 0u);
  }
  const std::u16string only(u"PATH=/usr/bin:/bin\0MW_WIN_TEST_ADDED=x\0\0", 40);
  {
    Child child;
    ASSERT_TRUE(create_process(u"", line, true, create_unicode_environment, only, u"", si, &child.info));
    EXPECT_EQ(child.exit_code(), 0u);
  }
  out.close_write();
  EXPECT_EQ(out.drain(), "s3cret|leakx|");
}

TEST_F(ProcessTest, WriteToAGoneReaderFailsAndTerminateEndsAChild) {
  Pipe in(true, true);
  const StartupInfo si{startf_usestdhandles, in.read, NULL_HANDLE, NULL_HANDLE};
  Child child;
  ASSERT_TRUE(create_process(u"", u"sh -c \"read line; sleep 30\"", true, 0, u"", si, &child.info));
  DWORD written = 0;
  EXPECT_TRUE(write_file(in.write, "go\n", 3, &written));
  EXPECT_EQ(written, 3u);
  EXPECT_TRUE(terminate_process(child.info.process, 9));
  EXPECT_EQ(child.exit_code(), 9u);
  EXPECT_FALSE(terminate_process(child.info.process, 9));  // already ended
  EXPECT_EQ(get_last_error(), error_access_denied);
  close_handle(in.read);  // the last reader
  in.read = NULL_HANDLE;
  EXPECT_FALSE(write_file(in.write, "x", 1, &written));
  EXPECT_EQ(get_last_error(), error_broken_pipe);
}

TEST_F(ProcessTest, StartFailures) {
  ProcessInformation info;
  const StartupInfo si{};
  EXPECT_FALSE(create_process(u"", u"mw-no-such-program-here /x", false, 0, u"", si, &info));
  EXPECT_EQ(get_last_error(), error_file_not_found);
  EXPECT_FALSE(create_process(u"/nonexistent/sh", u"sh", false, 0, u"", si, &info));
  EXPECT_EQ(get_last_error(), error_file_not_found);
  testing::fail_call("create_process", error_access_denied, 1);
  EXPECT_FALSE(create_process(u"", u"sh -c true", false, 0, u"", si, &info));
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(wait_for_single_object(NULL_HANDLE, 0), wait_failed);
}

// Run as a child by the tests below: ends through exit_process with the code it is given,
// as MW_WIN_TEST_EXIT_HOW says: "reading" while another thread waits for a line of standard
// input; "orphaned" with an exit-code channel nobody reads any more, as a program started by
// one of its parent's children inherits it.
TEST(ProcessExitChild, ExitsWithTheGivenCode) {
  const char* code = std::getenv("MW_WIN_TEST_EXIT_CODE");
  if (code == nullptr) GTEST_SKIP() << "only run as a child";
  const std::string how = std::getenv("MW_WIN_TEST_EXIT_HOW") ? std::getenv("MW_WIN_TEST_EXIT_HOW") : "";
  if (how == "reading") {
    std::thread([] {
      char* line = nullptr;
      std::size_t capacity = 0;
      (void)::getline(&line, &capacity, stdin);
    }).detach();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  } else if (how == "orphaned") {
    int channel[2];
    ASSERT_EQ(::pipe(channel), 0);
    ::close(channel[0]);
    ::dup2(channel[1], 3);
  }
  exit_process(static_cast<UINT>(std::strtoul(code, nullptr, 0)));
}

TEST_F(ProcessTest, FullThirtyTwoBitExitCodesReachTheParent) {
  const auto self = get_module_file_name();
  ASSERT_TRUE(self);
  const std::string line = "\"" + self->string() + "\" --gtest_filter=ProcessExitChild.*";
  for (DWORD code : {0u, 1u, 256u, 0x80041318u, 0xFFFFFFFFu}) {
    test::ScopedEnv env;
    env.set("MW_WIN_TEST_EXIT_CODE", std::to_string(code));
    Child child;
    ASSERT_TRUE(create_process(u"", std::u16string(line.begin(), line.end()), false, 0, u"",
                               StartupInfo{startf_usestdhandles}, &child.info));
    EXPECT_EQ(child.exit_code(), code);
  }
  EXPECT_EQ(get_current_process_id(), static_cast<DWORD>(::getpid()));
}

TEST_F(ProcessTest, ExitProcessEndsWhileAThreadWaitsForInputOrNobodyReadsTheCode) {
  const auto self = get_module_file_name();
  ASSERT_TRUE(self);
  const std::string line = "\"" + self->string() + "\" --gtest_filter=ProcessExitChild.*";
  for (const char* how : {"reading", "orphaned"}) {
    test::ScopedEnv env;
    env.set("MW_WIN_TEST_EXIT_CODE", "5");
    env.set("MW_WIN_TEST_EXIT_HOW", how);
    Pipe in(true, true);  // held open here: the child's reader never gets a line or the end
    Child child;
    ASSERT_TRUE(create_process(u"", std::u16string(line.begin(), line.end()), true, 0, u"",
                               StartupInfo{startf_usestdhandles, in.read, NULL_HANDLE, NULL_HANDLE}, &child.info));
    ASSERT_EQ(wait_for_single_object(child.info.process, 10'000), wait_object_0) << how;
    EXPECT_EQ(child.exit_code(), 5u) << how;
  }
}

TEST_F(ProcessTest, AChildGetsNoDescriptorBesideItsStandardHandles) {
  // Opened without close-on-exec, as the runtime's sockets are; above the child's own four.
  const int opened = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(opened, 0);
  const int stray = ::fcntl(opened, F_DUPFD, 20);
  ::close(opened);
  ASSERT_GE(stray, 20);
  Pipe out(true);
  const StartupInfo si{startf_usestdhandles, NULL_HANDLE, out.write, NULL_HANDLE};
  const std::string script = "sh -c \"[ -e /proc/self/fd/" + std::to_string(stray) + " ] && echo leaked || echo clean\"";
  Child child;
  ASSERT_TRUE(create_process(u"", std::u16string(script.begin(), script.end()), true, 0, u"", si, &child.info));
  out.close_write();
  EXPECT_EQ(out.drain(), "clean\n");
  EXPECT_EQ(child.exit_code(), 0u);
  ::close(stray);
}

}  // namespace
}  // namespace mw::win
