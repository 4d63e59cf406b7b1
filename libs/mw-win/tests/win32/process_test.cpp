#include <gtest/gtest.h>

#include <string>

#include "mw/win/desktop.hpp"
#include "mw/win/process.hpp"
#include "mw/win/sessions.hpp"
#include "mw/win/testing.hpp"
#include "../pipe_text.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

std::filesystem::path child_folder() { return get_module_file_name()->parent_path(); }
std::u16string quoted_child() { return u"\"" + test::u16((child_folder() / "mw-win32-child.exe").wstring()) + u"\""; }

// An anonymous pipe whose one end goes to a child: both ends are made inheritable, then this
// process's own end is made not to be, as a caller of create_process does.
struct Pipe {
  HANDLE read = NULL_HANDLE;
  HANDLE write = NULL_HANDLE;
  explicit Pipe(bool child_reads) {
    const SecurityAttributes inheritable{.inherit_handle = true};
    EXPECT_TRUE(create_pipe(&read, &write, &inheritable, 0));
    EXPECT_TRUE(set_handle_information(child_reads ? write : read, handle_flag_inherit, 0));
  }
  ~Pipe() {
    close(read);
    close(write);
  }
  static void close(HANDLE& h) {
    if (h != NULL_HANDLE) close_handle(h);
    h = NULL_HANDLE;
  }
};

struct Child {
  ProcessInformation info;
  ~Child() {
    if (info.process != NULL_HANDLE) {
      terminate_process(info.process, 1);
      close_handle(info.process);
      close_handle(info.thread);
    }
  }
};

// Starts the child with `arguments`, its input and output on the pipes.
bool start(Child& child, std::u16string_view arguments, Pipe& input, Pipe& output,
           std::optional<std::u16string_view> environment = std::nullopt) {
  const StartupInfo startup{startf_usestdhandles, input.read, output.write, output.write};
  const std::u16string line = quoted_child() + u" " + std::u16string(arguments);
  const bool ok = create_process(u"", line, true, create_no_window, environment, u"", startup, &child.info);
  Pipe::close(input.read);  // the child's ends now live in the child only
  Pipe::close(output.write);
  return ok;
}

TEST(Process, PipesCarryAChildsInputAndOutputAndItsFullExitCode) {
  Pipe input(true), output(false);
  Child child;
  ASSERT_TRUE(start(child, u"echo 0x80041318", input, output)) << get_last_error();
  EXPECT_NE(child.info.process_id, 0u);
  const std::string sent("hello\0world\r\n", 13);
  DWORD written = 0;
  ASSERT_TRUE(write_file(input.write, sent.data(), static_cast<DWORD>(sent.size()), &written));
  Pipe::close(input.write);
  EXPECT_EQ(test::read_pipe_to_end(output.read), sent);
  ASSERT_EQ(wait_for_single_object(child.info.process, 30000), wait_object_0);
  DWORD code = 0;
  ASSERT_TRUE(get_exit_code_process(child.info.process, &code));
  EXPECT_EQ(code, 0x80041318u);
}

TEST(Process, ARunningChildIsActiveUntilTerminatedWithItsCode) {
  Pipe input(true), output(false), other(true);
  Child child;
  ASSERT_TRUE(start(child, u"hold", input, output)) << get_last_error();
  EXPECT_EQ(wait_for_single_object(child.info.process, 0), wait_timeout);
  DWORD code = 0;
  ASSERT_TRUE(get_exit_code_process(child.info.process, &code));
  EXPECT_EQ(code, still_active);
  ASSERT_TRUE(terminate_process(child.info.process, 7));
  ASSERT_EQ(wait_for_single_object(child.info.process, 30000), wait_object_0);
  ASSERT_TRUE(get_exit_code_process(child.info.process, &code));
  EXPECT_EQ(code, 7u);
}

TEST(Process, TheChildInheritsItsStandardHandlesOnly) {
  Pipe input(true), output(false);
  // Inheritable and made while the child starts, as for a second child on another thread.
  HANDLE other_read = NULL_HANDLE, other_write = NULL_HANDLE;
  const SecurityAttributes inheritable{.inherit_handle = true};
  ASSERT_TRUE(create_pipe(&other_read, &other_write, &inheritable, 0));
  Child child;
  ASSERT_TRUE(start(child, u"hold", input, output)) << get_last_error();
  close_handle(other_write);
  // With the write end inherited by the child the pipe would stay open while the child runs
  // (a peek, so that fault fails here rather than hanging a read).
  DWORD available = 0;
  EXPECT_FALSE(::PeekNamedPipe(other_read, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(get_last_error(), error_broken_pipe);
  close_handle(other_read);
  Pipe::close(input.write);
  EXPECT_EQ(wait_for_single_object(child.info.process, 30000), wait_object_0);
}

TEST(Process, AProgramIsLookedForInPathButNotInTheCurrentFolder) {
  testing::ScopedReset reset;
  const std::wstring before = std::filesystem::current_path().wstring();
  std::filesystem::current_path(child_folder());
  testing::set_environment_override("PATH", "C:\\windows\\system32");
  ProcessInformation info;
  EXPECT_FALSE(create_process(u"", u"mw-win32-child hold", false, create_no_window, u"", StartupInfo{}, &info));
  EXPECT_EQ(get_last_error(), error_file_not_found);
  testing::set_environment_override("PATH", "C:\\windows\\system32;" + child_folder().string());
  Pipe input(true), output(false);
  Child child;
  const StartupInfo startup{startf_usestdhandles, input.read, output.write, output.write};
  EXPECT_TRUE(create_process(u"", u"mw-win32-child echo 3", true, create_no_window, u"", startup, &child.info))
      << get_last_error();
  std::filesystem::current_path(before);
  Pipe::close(input.read);
  Pipe::close(output.write);
  Pipe::close(input.write);
  ASSERT_EQ(wait_for_single_object(child.info.process, 30000), wait_object_0);
  DWORD code = 0;
  EXPECT_TRUE(get_exit_code_process(child.info.process, &code));
  EXPECT_EQ(code, 3u);
  EXPECT_FALSE(create_process(u"", u"", false, 0, u"", StartupInfo{}, &info));
  EXPECT_EQ(get_last_error(), error_invalid_parameter);
}

TEST(Process, AnEnvironmentBlockIsTheChildsWholeEnvironment) {
  const std::u16string block = u"MW_PROBE=gr\u00FC\u00DF \u4F60" + std::u16string(1, u'\0') + u"SystemRoot=C:\\windows" +
                               std::u16string(2, u'\0');
  {
    Pipe input(true), output(false);
    Child child;
    ASSERT_TRUE(start(child, u"env MW_PROBE", input, output, block)) << get_last_error();
    EXPECT_EQ(test::read_pipe_to_end(output.read), "gr\xC3\xBC\xC3\x9F \xE4\xBD\xA0");
  }
  {
    Pipe input(true), output(false);
    Child child;
    ASSERT_TRUE(start(child, u"env PATH", input, output, block)) << get_last_error();
    test::read_pipe_to_end(output.read);
    ASSERT_EQ(wait_for_single_object(child.info.process, 30000), wait_object_0);
    DWORD code = 0;
    EXPECT_TRUE(get_exit_code_process(child.info.process, &code));
    EXPECT_EQ(code, 2u);  // not in the block, so unset
  }
  const std::u16string own = get_environment_strings();
  ASSERT_GE(own.size(), 2u);
  EXPECT_EQ(own.substr(own.size() - 2), std::u16string(2, u'\0'));
}

TEST(Process, ThisProcessItsTokenAndSession) {
  EXPECT_EQ(get_current_process_id(), ::GetCurrentProcessId());
  EXPECT_EQ(get_current_thread_id(), ::GetCurrentThreadId());
  EXPECT_EQ(get_module_file_name()->filename(), "mw_win32_tests.exe");

  const HANDLE self = open_process(process_query_limited_information, false, get_current_process_id());
  ASSERT_NE(self, NULL_HANDLE);
  char16_t image[1024];
  DWORD size = 1024;
  ASSERT_TRUE(query_full_process_image_name(self, 0, image, &size));
  EXPECT_EQ(std::filesystem::path(std::wstring(image, image + size)), *get_module_file_name());
  close_handle(self);

  HANDLE token = NULL_HANDLE;
  ASSERT_TRUE(open_process_token(get_current_process(), token_query, &token));
  DWORD needed = 0;
  EXPECT_FALSE(get_token_information(token, TokenInformationClass::TokenIntegrityLevel, nullptr, 0, &needed));
  EXPECT_EQ(get_last_error(), error_insufficient_buffer);
  std::vector<std::byte> label(needed);
  ASSERT_TRUE(get_token_information(token, TokenInformationClass::TokenIntegrityLevel, label.data(), needed, &needed));
  const PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
  const DWORD rid = *get_sid_sub_authority(sid, *get_sid_sub_authority_count(sid) - 1u);
  EXPECT_GE(rid, security_mandatory_low_rid);
  close_handle(token);

  DWORD session = 0xFFFF;
  ASSERT_TRUE(process_id_to_session_id(get_current_process_id(), &session));
  EXPECT_NE(wts_get_active_console_session_id(), wts_no_console_session);
  char16_t* user = nullptr;
  DWORD bytes = 0;
  if (wts_query_session_information(wts_current_server_handle, wts_get_active_console_session_id(),
                                    WtsInfoClass::WTSUserName, &user, &bytes)) {
    EXPECT_EQ(bytes % 2, 0u);
  }
  wts_free_memory(user);
}

}  // namespace
}  // namespace mw::win
