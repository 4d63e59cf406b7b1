#include <aclapi.h>
#include <gtest/gtest.h>

#include <vector>

#include "mw/win/events.hpp"
#include "mw/win/handles.hpp"
#include "mw/win/process.hpp"
#include "mw/win/testing.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

// The SID of the user this process runs as.
std::vector<std::byte> process_user() {
  HANDLE token = nullptr;
  EXPECT_TRUE(::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token));
  DWORD size = 0;
  ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<std::byte> user(size);
  EXPECT_TRUE(::GetTokenInformation(token, TokenUser, user.data(), size, &size));
  ::CloseHandle(token);
  const PSID sid = reinterpret_cast<TOKEN_USER*>(user.data())->User.Sid;
  const auto* bytes = static_cast<const std::byte*>(sid);
  return {bytes, bytes + ::GetLengthSid(sid)};
}

struct Access {
  bool protected_list = false;
  bool owner_is_user = false;
  struct Allowed {
    std::vector<std::byte> sid;
    ACCESS_MASK rights;
    BYTE flags;
  };
  std::vector<Allowed> allowed;
  std::size_t other_aces = 0;
};

// The owner and the access list of a descriptor.
Access read_access(PSECURITY_DESCRIPTOR descriptor) {
  Access access;
  SECURITY_DESCRIPTOR_CONTROL control = 0;
  DWORD revision = 0;
  ::GetSecurityDescriptorControl(descriptor, &control, &revision);
  access.protected_list = (control & SE_DACL_PROTECTED) != 0;
  PSID owner = nullptr;
  BOOL defaulted = FALSE, present = FALSE;
  PACL dacl = nullptr;
  ::GetSecurityDescriptorOwner(descriptor, &owner, &defaulted);
  ::GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  std::vector<std::byte> user = process_user();
  access.owner_is_user = owner != nullptr && ::EqualSid(owner, user.data());
  for (DWORD i = 0; dacl != nullptr && i < dacl->AceCount; ++i) {
    void* ace = nullptr;
    ::GetAce(dacl, i, &ace);
    auto* header = static_cast<ACE_HEADER*>(ace);
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
      ++access.other_aces;
      continue;
    }
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    auto* sid = reinterpret_cast<std::byte*>(&allowed->SidStart);
    access.allowed.push_back({std::vector<std::byte>(sid, sid + ::GetLengthSid(sid)), allowed->Mask, header->AceFlags});
  }
  return access;
}

// What `path` carries, read back from the system.
Access read_access(const std::filesystem::path& path) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  const DWORD result = ::GetNamedSecurityInfoW(path.c_str(), SE_FILE_OBJECT,
                                               OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                               nullptr, nullptr, nullptr, &descriptor);
  EXPECT_EQ(result, ERROR_SUCCESS) << path.string();
  if (result != ERROR_SUCCESS) return {};
  Access access = read_access(descriptor);
  ::LocalFree(descriptor);
  return access;
}

TEST(OwnerOnlyFiles, TheDescriptorIsProtectedAndGrantsTheUserAlone) {
  const std::vector<std::byte> user = process_user();
  for (const bool folder : {false, true}) {
    SCOPED_TRACE(folder ? "folder" : "file");
    std::vector<std::byte> bytes = testing::owner_only_descriptor(folder);
    ASSERT_FALSE(bytes.empty());
    const Access access = read_access(bytes.data());
    EXPECT_TRUE(access.protected_list);
    EXPECT_TRUE(access.owner_is_user);
    ASSERT_EQ(access.allowed.size(), 1u);
    EXPECT_EQ(access.allowed[0].sid, user);
    EXPECT_EQ(access.allowed[0].rights, static_cast<ACCESS_MASK>(FILE_ALL_ACCESS));
    // A folder hands its grant down to what is made in it.
    EXPECT_EQ(access.allowed[0].flags, folder ? OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE : 0);
    EXPECT_EQ(access.other_aces, 0u);
  }
}

// What a file or folder shows once made: Wine keeps an access list only as mode bits and reads
// back the system's grant beside the owner's, so this checks what holds on both, that nobody
// but the user (and the system) gets in.
void expect_user_alone(const std::filesystem::path& path) {
  SCOPED_TRACE(path.string());
  const std::vector<std::byte> user = process_user();
  const Access access = read_access(path);
  EXPECT_TRUE(access.owner_is_user);
  bool user_granted = false;
  for (const auto& allowed : access.allowed) {
    const bool is_user = allowed.sid == user;
    user_granted = user_granted || (is_user && allowed.rights == FILE_ALL_ACCESS);
    EXPECT_TRUE(is_user || ::IsWellKnownSid(const_cast<std::byte*>(allowed.sid.data()), WinLocalSystemSid));
  }
  EXPECT_TRUE(user_granted);
}

TEST(OwnerOnlyFiles, FilesAndFoldersAreMadeWithIt) {
  test::ScratchFolder scratch;
  const SecurityAttributes owner_only{.owner_only = true};
  const auto folder = scratch.path() / "secrets";
  ASSERT_TRUE(create_directory(folder, &owner_only)) << get_last_error();
  const auto file = scratch.path() / "tokens.json";
  const HANDLE handle = create_file(file, generic_write, 0, &owner_only, CreationDisposition::CreateNew,
                                    file_attribute_normal);
  ASSERT_NE(handle, invalid_handle_value) << get_last_error();
  ASSERT_TRUE(close_handle(handle));
  // What the folder hands down is in its descriptor (above); Wine gives a file made inside it
  // the default mode, so that is not read back here.
  for (const auto& path : {folder, file}) expect_user_alone(path);
}

TEST(Files, DispositionsReportWhatWasThere) {
  test::ScratchFolder scratch;
  const auto path = scratch.path() / "file.bin";
  struct Case {
    CreationDisposition disposition;
    bool opens;
    std::optional<DWORD> last_error;  // nothing where the system leaves it unsaid
  };
  const Case cases[] = {
      {CreationDisposition::OpenExisting, false, error_file_not_found},
      {CreationDisposition::CreateNew, true, std::nullopt},
      {CreationDisposition::CreateNew, false, error_file_exists},
      {CreationDisposition::OpenAlways, true, error_already_exists},
      {CreationDisposition::CreateAlways, true, error_already_exists},
      {CreationDisposition::TruncateExisting, true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.disposition));
    set_last_error(12345);
    const HANDLE h = create_file(path, generic_read | generic_write, file_share_read, nullptr, c.disposition,
                                 file_attribute_normal);
    EXPECT_EQ(h != invalid_handle_value, c.opens);
    if (c.last_error) {
      EXPECT_EQ(get_last_error(), *c.last_error);
    }
    if (h != invalid_handle_value) {
      EXPECT_TRUE(close_handle(h));
    }
  }
  EXPECT_FALSE(create_directory(scratch.path(), nullptr));
  EXPECT_EQ(get_last_error(), error_already_exists);
  EXPECT_FALSE(create_directory(scratch.path() / "missing" / "child", nullptr));
  EXPECT_EQ(get_last_error(), error_path_not_found);
}

TEST(Files, AppendAccessWritesAtTheEnd) {
  test::ScratchFolder scratch;
  const auto path = scratch.path() / "log.txt";
  for (std::string_view line : {"one\n", "two\n"}) {
    const HANDLE h = create_file(path, file_append_data, file_share_read | file_share_write | file_share_delete,
                                 nullptr, CreationDisposition::OpenAlways, file_attribute_normal);
    ASSERT_NE(h, invalid_handle_value);
    DWORD written = 0;
    ASSERT_TRUE(write_file(h, line.data(), static_cast<DWORD>(line.size()), &written));
    EXPECT_EQ(written, line.size());
    close_handle(h);
  }
  const HANDLE h = create_file(path, generic_read, file_share_read, nullptr, CreationDisposition::OpenExisting,
                               file_attribute_normal);
  char buffer[16] = {};
  DWORD got = 0;
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &got));
  EXPECT_EQ(std::string_view(buffer, got), "one\ntwo\n");
  ASSERT_TRUE(read_file(h, buffer, sizeof buffer, &got));  // the end of a file is no failure
  EXPECT_EQ(got, 0u);
  close_handle(h);
}

TEST(NamedObjects, ASecondMutexOfTheNameKnowsAndAnEventWakesAWait) {
  const std::u16string name = u"Local\\mw-win32-test-" + test::u16(std::to_wstring(get_current_process_id()));
  const HANDLE first = create_mutex(name, true);
  ASSERT_NE(first, NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_success);
  const HANDLE second = create_mutex(name, true);
  ASSERT_NE(second, NULL_HANDLE);
  EXPECT_EQ(get_last_error(), error_already_exists);
  close_handle(second);
  close_handle(first);

  const HANDLE event = create_event(true, false);
  ASSERT_NE(event, NULL_HANDLE);
  EXPECT_EQ(wait_for_single_object(event, 0), wait_timeout);
  ASSERT_TRUE(set_event(event));
  EXPECT_EQ(wait_for_single_object(event, 0), wait_object_0);
  EXPECT_EQ(wait_for_single_object(event, 0), wait_object_0);  // manual reset: stays signalled
  ASSERT_TRUE(reset_event(event));
  EXPECT_EQ(wait_for_single_object(event, 0), wait_timeout);
  close_handle(event);
}

}  // namespace
}  // namespace mw::win
