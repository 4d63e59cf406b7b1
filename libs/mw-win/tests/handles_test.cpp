#include "mw/win/handles.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

using HandlesTest = test::StandInTest;

TEST_F(HandlesTest, NamedMutexReportsAnExistingHolderInThisProcess) {
  HANDLE first = create_mutex(u"Local\\Myrtlewave-alice", true);
  ASSERT_NE(first, NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_success);
  HANDLE second = create_mutex(u"local\\MYRTLEWAVE-alice", true);  // same object, other case
  ASSERT_NE(second, NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_already_exists);
  HANDLE other = create_mutex(u"Local\\Myrtlewave-bob", true);
  EXPECT_EQ(get_last_error(), error_success);

  // The object lives while any handle does.
  EXPECT_TRUE(close_handle(first));
  HANDLE third = create_mutex(u"Local\\Myrtlewave-alice", true);
  EXPECT_EQ(get_last_error(), error_already_exists);
  EXPECT_TRUE(close_handle(second));
  EXPECT_TRUE(close_handle(third));
  HANDLE again = create_mutex(u"Local\\Myrtlewave-alice", true);
  EXPECT_EQ(get_last_error(), error_success);
  close_handle(again);
  close_handle(other);

  EXPECT_FALSE(close_handle(again));
  EXPECT_EQ(get_last_error(), error_invalid_handle);
}

TEST_F(HandlesTest, NamedMutexHeldByAnotherProcessUntilItDies) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    HANDLE h = create_mutex(u"Local\\Myrtlewave-carol", true);
    const char ok = (h != NULL_HANDLE && get_last_error() == error_success) ? '1' : '0';
    (void)!::write(ready[1], &ok, 1);
    ::pause();
    ::_exit(0);
  }
  char ok = 0;
  ASSERT_EQ(::read(ready[0], &ok, 1), 1);
  ASSERT_EQ(ok, '1');

  HANDLE h = create_mutex(u"Local\\Myrtlewave-carol", true);
  ASSERT_NE(h, NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_already_exists);
  close_handle(h);

  ::kill(child, SIGKILL);
  ::waitpid(child, nullptr, 0);
  h = create_mutex(u"Local\\Myrtlewave-carol", true);
  EXPECT_EQ(get_last_error(), error_success);
  close_handle(h);
  ::close(ready[0]);
  ::close(ready[1]);
}

TEST_F(HandlesTest, MutexCreationFailureIsScriptable) {
  testing::fail_call("create_mutex", error_access_denied);
  EXPECT_EQ(create_mutex(u"Local\\Myrtlewave-dave", true), NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_access_denied);
}

TEST_F(HandlesTest, CreateFileDispositionsAndOwnerOnlyMode) {
  const mode_t old = ::umask(0);
  const auto path = root_ / "tokens.json";
  const SecurityAttributes owner_only{.owner_only = true};
  HANDLE h = create_file(path, generic_write, 0, &owner_only, CreationDisposition::CreateNew, 0);
  ::umask(old);
  ASSERT_NE(h, invalid_handle_value);
  EXPECT_EQ(::write(native_file_descriptor(h), "{}", 2), 2);
  close_handle(h);
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  EXPECT_EQ(create_file(path, generic_write, 0, nullptr, CreationDisposition::CreateNew, 0), invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_file_exists);

  h = create_file(path, generic_read, file_share_read, nullptr, CreationDisposition::OpenAlways, 0);
  ASSERT_NE(h, invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_already_exists);
  close_handle(h);

  EXPECT_EQ(create_file(root_ / "absent", generic_read, 0, nullptr, CreationDisposition::OpenExisting, 0),
            invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_file_not_found);

  // A planted link is not followed when the caller asks so.
  std::filesystem::create_symlink(path, root_ / "link");
  EXPECT_EQ(create_file(root_ / "link", generic_write, 0, nullptr, CreationDisposition::OpenAlways,
                        file_flag_open_reparse_point),
            invalid_handle_value);
  EXPECT_EQ(get_last_error(), error_access_denied);
  EXPECT_EQ(create_file(root_ / "link", generic_write, 0, nullptr, CreationDisposition::CreateNew, 0),
            invalid_handle_value);
}

}  // namespace
}  // namespace mw::win
