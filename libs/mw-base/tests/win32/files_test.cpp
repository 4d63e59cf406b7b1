// The file helpers and a shared mapping against the system's own calls (run under Wine by the
// windows preset).
#include <windows.h>
#include <aclapi.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "mw/base/files.hpp"
#include "mw/win/file_mapping.hpp"

namespace mw {
namespace {

namespace fs = std::filesystem;

class FilesWin32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("mw-files-" + std::to_string(::GetCurrentProcessId()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  fs::path dir_;
};

// The access list's entries that let anyone but this user and the system in. (Wine keeps the
// list as the file's mode, so a list for the user alone reads back as the user and SYSTEM.)
int others_allowed(const fs::path& path) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl,
                              nullptr, &descriptor) != ERROR_SUCCESS || dacl == nullptr)
    return -1;
  HANDLE token = nullptr;
  ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
  char user[256] = {};
  DWORD size = sizeof user;
  ::GetTokenInformation(token, TokenUser, user, size, &size);
  ::CloseHandle(token);
  int others = 0;
  for (DWORD i = 0; i < dacl->AceCount; ++i) {
    ACCESS_ALLOWED_ACE* ace = nullptr;
    if (!::GetAce(dacl, i, reinterpret_cast<void**>(&ace)) || ace->Header.AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
    const PSID sid = &ace->SidStart;
    if (!::EqualSid(sid, reinterpret_cast<TOKEN_USER*>(user)->User.Sid) && !::IsWellKnownSid(sid, WinLocalSystemSid))
      ++others;
  }
  ::LocalFree(descriptor);
  return others;
}

TEST_F(FilesWin32Test, AtomicWritesReplaceLeaveNoTemporaryAndSecretsGetTheUserAlone) {
  const fs::path path = dir_ / "tokens.json";
  ASSERT_TRUE(write_file_atomic(path, std::string_view("first"), {.owner_only = true}));
  ASSERT_TRUE(write_file_atomic(path, std::string_view("second"), {.owner_only = true}));
  EXPECT_EQ(read_file(path).value_or(""), "second");
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_), fs::directory_iterator()), 1);  // no temporary left
  EXPECT_EQ(others_allowed(path), 0);
  ASSERT_TRUE(write_file_atomic(dir_ / "plain.json", std::string_view("{}")));
  EXPECT_GT(others_allowed(dir_ / "plain.json"), 0);  // the check tells the two apart

  const auto missing = read_file(dir_ / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), std::errc::no_such_file_or_directory);
  EXPECT_FALSE(write_file_atomic(dir_ / "no-folder" / "x", std::string_view("x")));
}

TEST_F(FilesWin32Test, ExclusiveCreationAndFolders) {
  const fs::path path = dir_ / "a" / "b" / "task.xml";
  ASSERT_TRUE(mw::create_directories(path.parent_path(), 0700));
  EXPECT_TRUE(mw::create_directories(path.parent_path()));  // already there
  EXPECT_EQ(others_allowed(dir_ / "a"), 0);
  auto fd = create_exclusive(path, 0600);
  ASSERT_TRUE(fd) << fd.error().message();
  auto again = create_exclusive(path, 0600);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), std::errc::file_exists);
  const auto through_file = mw::create_directories(path / "c");
  ASSERT_FALSE(through_file);
  EXPECT_EQ(through_file.error(), std::errc::not_a_directory);
}

TEST_F(FilesWin32Test, ASharedFileGrowsAndItsMappingIsWhatTheFileHolds) {
  const fs::path path = dir_ / "ring" / "vmic-ring.bin";
  auto opened = open_shared_file(path, 0666, 0755);
  ASSERT_TRUE(opened) << shared_file_error_text(path, opened.error(), "CreateFileW: ");
  EXPECT_EQ(opened->size, 0u);
  ASSERT_TRUE(win::set_file_size(opened->fd.get(), 4096));
  EXPECT_EQ(win::get_file_size_ex(opened->fd.get()).value_or(0), 4096u);
  {
    auto view = win::map_view_of_file(opened->fd.get(), 4096);
    ASSERT_TRUE(view) << view.error();
    ASSERT_EQ(view->size(), 4096u);
    std::memcpy(view->data() + 100, "ring", 4);
    auto second = win::map_view_of_file(opened->fd.get(), 4096);
    ASSERT_TRUE(second);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(second->data()) + 100, 4), "ring");
  }
  opened->fd.reset();
  EXPECT_EQ(read_file(path).value_or("").substr(100, 4), "ring");

  // A link is never opened, nor anything but a file.
  fs::create_directories(dir_ / "ring" / "folder");
  auto folder = open_shared_file(dir_ / "ring" / "folder", 0666, 0755);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().step, SharedFileError::Step::File);
  EXPECT_EQ(shared_file_error_text(dir_ / "ring" / "folder", folder.error(), "CreateFileW: ").rfind("CreateFileW: ", 0), 0u);
}

}  // namespace
}  // namespace mw
