// What the ring file's owner, mode and links mean where the stand-in runs on POSIX files.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mw/vcam/frame_ring.hpp"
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
}  // namespace
}  // namespace mw::vcam
