#include "mw/base/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <vector>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string templ = (fs::temp_directory_path() / "mw-files-XXXXXX").string();
    ASSERT_NE(::mkdtemp(templ.data()), nullptr);
    dir_ = templ;
  }
  void TearDown() override { fs::remove_all(dir_); }

  static mode_t mode_of(const fs::path& p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0);
    return st.st_mode & 07777;
  }
  std::size_t entries() const {
    return static_cast<std::size_t>(std::distance(fs::directory_iterator(dir_), {}));
  }

  fs::path dir_;
};

// Restores the process umask when a test changed it.
struct UmaskGuard {
  explicit UmaskGuard(mode_t m) : old(::umask(m)) {}
  ~UmaskGuard() { ::umask(old); }
  mode_t old;
};

TEST_F(FilesTest, AtomicWriteCreatesAndReplacesWithoutLeavingTemporaries) {
  const fs::path p = dir_ / "state.json";
  ASSERT_TRUE(mw::write_file_atomic(p, std::string_view("first")));
  ASSERT_TRUE(mw::write_file_atomic(p, std::string_view("second, longer")));
  EXPECT_EQ(mw::read_file(p).value(), "second, longer");
  EXPECT_EQ(entries(), 1u);

  const std::string binary("a\0b\xff", 4);
  ASSERT_TRUE(mw::write_file_atomic(p, std::string_view(binary)));
  EXPECT_EQ(mw::read_file(p).value(), binary);
  ASSERT_TRUE(mw::write_file_atomic(p, std::string_view()));
  EXPECT_EQ(mw::read_file(p).value(), "");
}

TEST_F(FilesTest, OwnerOnlyModeHoldsFromCreationWhateverTheUmask) {
  UmaskGuard guard(0);
  const fs::path secret = dir_ / "tokens.json";
  const fs::path plain = dir_ / "devices.json";
  ASSERT_TRUE(mw::write_file_atomic(secret, std::string_view("s"), {.owner_only = true}));
  ASSERT_TRUE(mw::write_file_atomic(plain, std::string_view("p")));
  EXPECT_EQ(mode_of(secret), 0600u);
  EXPECT_EQ(mode_of(plain), 0666u);
  // Replacing a plain file with a secret one narrows it too.
  ASSERT_TRUE(mw::write_file_atomic(plain, std::string_view("s"), {.owner_only = true}));
  EXPECT_EQ(mode_of(plain), 0600u);
}

TEST_F(FilesTest, AtomicWriteReplacesALinkInsteadOfWritingThroughIt) {
  const fs::path target = dir_ / "elsewhere";
  ASSERT_TRUE(mw::write_file_atomic(target, std::string_view("original")));
  const fs::path link = dir_ / "state.json";
  fs::create_symlink(target, link);
  ASSERT_TRUE(mw::write_file_atomic(link, std::string_view("new")));
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_EQ(mw::read_file(link).value(), "new");
  EXPECT_EQ(mw::read_file(target).value(), "original");
}

TEST_F(FilesTest, AtomicWriteIntoAMissingFolderFailsCleanly) {
  auto r = mw::write_file_atomic(dir_ / "missing" / "f", std::string_view("x"));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
  EXPECT_EQ(entries(), 0u);
}

TEST_F(FilesTest, ReadingAMissingFileSaysSo) {
  auto r = mw::read_file(dir_ / "nothing");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), std::errc::no_such_file_or_directory);
}

TEST_F(FilesTest, ExclusiveCreateRefusesEveryExistingName) {
  UmaskGuard guard(0);
  const fs::path p = dir_ / "clip.mp4";
  auto fd = mw::create_exclusive(p, 0640);
  ASSERT_TRUE(fd);
  EXPECT_EQ(mode_of(p), 0640u);
  EXPECT_EQ(::write(fd->get(), "x", 1), 1);

  auto again = mw::create_exclusive(p);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);

  // A dangling link is refused and its target is not created.
  const fs::path link = dir_ / "planted";
  fs::create_symlink(dir_ / "target", link);
  auto via_link = mw::create_exclusive(link);
  ASSERT_FALSE(via_link);
  EXPECT_EQ(via_link.error(), std::errc::file_exists);
  EXPECT_FALSE(fs::exists(dir_ / "target"));
}

TEST_F(FilesTest, CreateDirectoriesMakesEveryLevelOnce) {
  const fs::path deep = dir_ / "a" / "b" / "c";
  ASSERT_TRUE(mw::create_directories(deep));
  EXPECT_TRUE(fs::is_directory(deep));
  EXPECT_TRUE(mw::create_directories(deep));
  EXPECT_TRUE(mw::create_directories(dir_ / "a" / "b" / "d/"));
  {
    UmaskGuard guard(0);
    ASSERT_TRUE(mw::create_directories(dir_ / "private" / "x", 0700));
    EXPECT_EQ(mode_of(dir_ / "private"), 0700u);
  }

  ASSERT_TRUE(mw::write_file_atomic(dir_ / "file", std::string_view("x")));
  auto blocked = mw::create_directories(dir_ / "file" / "sub");
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), std::errc::not_a_directory);
}

}  // namespace

namespace {

// A one-page pipe that a slow reader drains while signals without SA_RESTART keep hitting the
// writer: its writes come back short and interrupted, and every byte must still arrive in order.
TEST(WriteAll, ResumesAfterShortWritesAndSignals) {
  struct sigaction quiet {}, old {};
  quiet.sa_handler = [](int) {};
  ASSERT_EQ(::sigaction(SIGUSR1, &quiet, &old), 0);
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::fcntl(ends[1], F_SETPIPE_SZ, 4096);
  std::vector<std::uint8_t> sent(256 * 1024);
  for (std::size_t i = 0; i < sent.size(); ++i) sent[i] = static_cast<std::uint8_t>(i * 7 + i / 251);

  std::atomic<bool> done{false};
  std::expected<void, std::error_code> result;
  std::thread writer([&] {
    result = mw::write_all(ends[1], sent);
    ::close(ends[1]);
    done = true;
  });
  std::vector<std::uint8_t> got;
  std::uint8_t chunk[1000];
  for (int turn = 0;; ++turn) {
    if (!done && turn % 4 == 0) ::pthread_kill(writer.native_handle(), SIGUSR1);
    const ssize_t n = ::read(ends[0], chunk, sizeof chunk);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  writer.join();
  ::close(ends[0]);
  ::sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(result.has_value());
  EXPECT_EQ(got, sent);
}

TEST(WriteAll, ReportsTheErrorOfAWriteThatCannotGoOn) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  ::close(ends[0]);
  struct sigaction ignore {}, old {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(::sigaction(SIGPIPE, &ignore, &old), 0);
  const auto broken = mw::write_all(ends[1], std::string_view("nobody reads this"));
  ::sigaction(SIGPIPE, &old, nullptr);
  ::close(ends[1]);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error(), std::errc::broken_pipe);

  const auto closed = mw::write_all(ends[1], std::string_view("x"));
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), std::errc::bad_file_descriptor);
  EXPECT_TRUE(mw::write_all(ends[1], std::string_view()).has_value());  // nothing to write
}

}  // namespace
