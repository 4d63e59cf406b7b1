// Delete-to-the-bin: the file moves into the home trash beside its record, and nothing is ever
// deleted outright.
#include "mw/win/file_operation.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

namespace fs = std::filesystem;

class FileOperation : public test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    trash_ = root_ / "data" / "Trash";
    testing::set_environment_override("XDG_DATA_HOME", (root_ / "data").string());
  }
  ShFileOpStruct deleting(const fs::path& p, std::uint16_t flags = fof_allowundo | fof_silent | fof_noconfirmation) {
    ShFileOpStruct op;
    op.w_func = fo_delete;
    for (char c : p.string()) op.p_from.push_back(static_cast<char16_t>(static_cast<unsigned char>(c)));
    op.p_from.append(2, u'\0');
    op.f_flags = flags;
    return op;
  }
  fs::path trash_;
};

TEST_F(FileOperation, MovesToTheTrashUnderAFreeNameAndNeverDeletes) {
  for (int i = 0; i < 2; ++i) {
    std::ofstream(root_ / "a.txt") << "copy " << i;
    auto op = deleting(root_ / "a.txt");
    EXPECT_EQ(sh_file_operation(op), 0);
    EXPECT_FALSE(fs::exists(root_ / "a.txt"));
  }
  EXPECT_TRUE(fs::exists(trash_ / "files" / "a.txt"));
  EXPECT_TRUE(fs::exists(trash_ / "files" / "a.txt.2"));
  std::ifstream info(trash_ / "info" / "a.txt.2.trashinfo");
  const std::string record((std::istreambuf_iterator<char>(info)), {});
  EXPECT_TRUE(record.starts_with("[Trash Info]\nPath=" + (root_ / "a.txt").string() + "\nDeletionDate="));

  std::ofstream(root_ / "b.txt") << "kept";
  auto no_undo = deleting(root_ / "b.txt", fof_silent);
  EXPECT_EQ(sh_file_operation(no_undo), static_cast<int>(error_invalid_parameter));
  auto missing = deleting(root_ / "missing.txt");
  EXPECT_EQ(sh_file_operation(missing), static_cast<int>(error_file_not_found));
  testing::fail_call("sh_file_operation", error_access_denied, 1);
  auto failed = deleting(root_ / "b.txt");
  EXPECT_EQ(sh_file_operation(failed), static_cast<int>(error_access_denied));
  EXPECT_TRUE(fs::exists(root_ / "b.txt"));
  EXPECT_FALSE(fs::exists(trash_ / "info" / "b.txt.trashinfo"));
}

TEST_F(FileOperation, AFileOnAnotherFileSystemStaysWhereItIs) {
  struct stat a{}, b{};
  if (::stat("/dev/shm", &b) != 0 || ::stat(root_.c_str(), &a) != 0 || a.st_dev == b.st_dev)
    GTEST_SKIP() << "no second file system at /dev/shm";
  const fs::path file = fs::path("/dev/shm") / ("mw-trash-" + std::to_string(::getpid()));
  std::ofstream(file) << "elsewhere";
  auto op = deleting(file);
  EXPECT_EQ(sh_file_operation(op), static_cast<int>(error_not_same_device));
  EXPECT_TRUE(fs::exists(file));
  EXPECT_TRUE(fs::is_empty(trash_ / "info"));
  fs::remove(file);
}

}  // namespace
}  // namespace mw::win
