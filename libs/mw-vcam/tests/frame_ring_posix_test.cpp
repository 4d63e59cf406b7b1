// What the ring file's owner, mode and links mean where the stand-in runs on POSIX files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mw/vcam/frame_ring.hpp"
#include "mw/win/testing.hpp"
#include "ring_fixture.hpp"

namespace mw::vcam {
namespace {

using ::testing::StartsWith;

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

using FrameRingFile = test::RingFolderTest;

TEST_F(FrameRingFile, CreatedOwnerReadWriteAndReadableByOthers) {
  ASSERT_TRUE(create_frame_ring(4, 2, 30));
  struct stat st {};
  ASSERT_EQ(::stat(ring_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  EXPECT_EQ(st.st_uid, ::geteuid());
}

TEST_F(FrameRingFile, LinksAreNeverFollowed) {
  std::filesystem::create_directories(folder());
  const auto target = root_ / "victim";
  write_bytes(target, filled(100, 1));
  std::filesystem::create_symlink(target, ring_file());

  auto ring = create_frame_ring(2, 2, 30);
  ASSERT_FALSE(ring);
  EXPECT_THAT(ring.error(), StartsWith("CreateFileW failed: "));
  EXPECT_EQ(read_bytes(target), filled(100, 1));
  EXPECT_FALSE(open_frame_ring());

  // A linked product folder is refused too.
  std::filesystem::remove(ring_file());
  std::filesystem::remove(folder());
  std::filesystem::create_directories(root_ / "elsewhere");
  std::filesystem::create_directory_symlink(root_ / "elsewhere", folder());
  ring = create_frame_ring(2, 2, 30);
  ASSERT_FALSE(ring);
  EXPECT_THAT(ring.error(), StartsWith("create " + folder().string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(root_ / "elsewhere" / "vcam-ring.bin"));
}
TEST_F(FrameRingFile, ExistingFileWritableByOthersIsNarrowed) {
  std::filesystem::create_directories(folder());
  write_bytes(ring_file(), {});
  ::chmod(ring_file().c_str(), 0666);
  ASSERT_TRUE(create_frame_ring(2, 2, 30));
  struct stat st {};
  ASSERT_EQ(::stat(ring_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}
TEST_F(FrameRingFile, AnotherUsersRingOrFolderIsRefused) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to hand a file to another user";
  const uid_t other = 65534;
  std::filesystem::create_directories(folder());
  write_bytes(ring_file(), filled(64 + 2 * 16, 0));
  ASSERT_EQ(::chown(ring_file().c_str(), other, other), 0);
  auto ring = create_frame_ring(2, 2, 30);
  ASSERT_FALSE(ring);
  EXPECT_EQ(ring.error(), "ring file " + ring_file().string() + " belongs to another user");
  EXPECT_FALSE(open_frame_ring());

  std::filesystem::remove(ring_file());
  ASSERT_EQ(::chown(folder().c_str(), other, other), 0);
  ring = create_frame_ring(2, 2, 30);
  ASSERT_FALSE(ring);
  EXPECT_THAT(ring.error(), StartsWith("create " + folder().string() + ": "));
  EXPECT_FALSE(std::filesystem::exists(ring_file()));
}
// The camera source reads the ring inside the system's camera service, under the service's own
// account, while the signed-in user's program made the ring: that ring opens, one that another
// ordinary user planted does not.
TEST_F(FrameRingFile, TheCameraServiceTakesOnlyTheSignedInUsersRing) {
  const win::testing::SimulatedMachine machine;  // the console session and account stay here
  win::testing::set_environment_override("ProgramData", program_data_.string());
  auto ring = create_frame_ring(2, 2, 30);
  ASSERT_TRUE(ring);
  ASSERT_TRUE(write_ring_frame(*ring, filled(16, 7)));
  // As root the ring would be the system's, which every reader takes: hand it to a user.
  const bool root = ::geteuid() == 0;
  const std::uint32_t user = root ? 4242 : ::geteuid();
  const std::uint32_t other_user = user + 1;
  if (root) {
    ASSERT_EQ(::chown(ring_file().c_str(), user, user), 0);
  }
  const auto signed_in = [](std::uint32_t uid) {
    win::testing::set_console_session(win::testing::ConsoleSession{.user = u"ada", .domain = u"PC", .uid = uid});
  };

  win::testing::set_environment_override("MW_WIN_SERVICE_ACCOUNT", "LOCAL SERVICE");
  signed_in(user);
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  auto frame = read_ring_frame(*reader);
  ASSERT_TRUE(frame);
  EXPECT_EQ(frame->pixels, filled(16, 7));

  // Another user at the console: the ring is then a stranger's to the service.
  signed_in(other_user);
  EXPECT_FALSE(open_frame_ring());
  win::testing::set_console_session(std::nullopt);
  EXPECT_FALSE(open_frame_ring());

  // A ring that another ordinary user planted, while the rightful user is signed in.
  signed_in(user);
  if (root) {
    ASSERT_EQ(::chown(ring_file().c_str(), other_user, other_user), 0);
    EXPECT_FALSE(open_frame_ring());
  }

  // Not a service: a reader takes its own account's ring, whoever is at the console.
  win::testing::set_environment_override("MW_WIN_SERVICE_ACCOUNT", std::nullopt);
  if (root) {
    ASSERT_EQ(::chown(ring_file().c_str(), 0, 0), 0);
  }
  signed_in(other_user);
  EXPECT_TRUE(open_frame_ring());
}

}  // namespace
}  // namespace mw::vcam
