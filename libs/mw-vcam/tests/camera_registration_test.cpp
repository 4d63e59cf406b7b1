#include "mw/vcam/camera_registration.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/testing.hpp"

namespace mw::vcam {
namespace {

namespace fs = std::filesystem;
using namespace mw::win;

class CameraRegistrationTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    program_ = root_ / "app" / "bin" / "myrtlewave";
    fs::create_directories(program_.parent_path());
  }
  fs::path put_library(const fs::path& folder, std::string_view name) {
    std::ofstream(folder / name) << "library";
    return folder / name;
  }
  static std::optional<std::string> server_value(std::u16string_view name) {
    return win::testing::registry_string(hkey_local_machine, kCameraServerKey, name);
  }
  fs::path program_;
};

TEST_F(CameraRegistrationTest, RegistersTheLibraryBesideTheProgram) {
  const auto library = put_library(program_.parent_path(), kCameraSourceFileNames[1]);
  ASSERT_TRUE(register_camera_source(program_));
  EXPECT_EQ(win::testing::registry_string(hkey_local_machine, kCameraClassKey, u""),
            "Myrtlewave Camera Source");
  EXPECT_EQ(server_value(u""), library.string());
  EXPECT_EQ(server_value(u"ThreadingModel"), "Both");
  EXPECT_EQ(registered_source_path(), library.string());
  EXPECT_TRUE(camera_registration_status(program_));

  // Registering again writes nothing.
  const auto writes = win::testing::call_count("reg_set_value_ex");
  ASSERT_TRUE(register_camera_source(program_));
  EXPECT_EQ(win::testing::call_count("reg_set_value_ex"), writes);
}

TEST_F(CameraRegistrationTest, LibraryLookup) {
  // Only the program's own folder counts; the hyphenated name wins over the underscored one.
  put_library(program_.parent_path().parent_path(), kCameraSourceFileNames[1]);
  auto missing = register_camera_source(program_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, CameraError::Kind::DllMissing);
  EXPECT_EQ(missing.error().text, (program_.parent_path() / kCameraSourceFileNames[1]).string());
  EXPECT_FALSE(win::testing::registry_key_exists(hkey_local_machine, kCameraClassKey));

  put_library(program_.parent_path(), kCameraSourceFileNames[1]);
  const auto hyphen = put_library(program_.parent_path(), kCameraSourceFileNames[0]);
  EXPECT_EQ(find_camera_source_dll(program_), hyphen);
  EXPECT_FALSE(find_camera_source_dll(fs::path("myrtlewave")));
}

TEST_F(CameraRegistrationTest, PathsCompareIgnoringAsciiCaseOnly) {
  EXPECT_TRUE(same_library_path("C:\\PROGRAM FILES\\X\\MW_VCAM_SOURCE.DLL",
                                "C:\\Program Files\\X\\mw_vcam_source.dll"));
  EXPECT_FALSE(same_library_path("C:\\Ä\\mw.dll", "C:\\ä\\mw.dll"));
  EXPECT_FALSE(same_library_path("C:\\x\\mw.dll", "C:\\x\\mw.dl"));

  const auto library = put_library(program_.parent_path(), kCameraSourceFileNames[1]);
  std::string upper = library.string();
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  win::testing::set_registry_string(hkey_local_machine, kCameraServerKey, u"", upper);
  const auto writes = win::testing::call_count("reg_set_value_ex");
  EXPECT_TRUE(camera_registration_status(program_));
  ASSERT_TRUE(register_camera_source(program_));
  EXPECT_EQ(win::testing::call_count("reg_set_value_ex"), writes);
}

TEST_F(CameraRegistrationTest, OverlongRegisteredPathReadsAsNotRegistered) {
  win::testing::set_registry_string(hkey_local_machine, kCameraServerKey, u"", std::string(1024, 'a'));
  EXPECT_FALSE(registered_source_path());
  win::testing::set_registry_string(hkey_local_machine, kCameraServerKey, u"", std::string(1023, 'a'));
  EXPECT_EQ(registered_source_path(), std::string(1023, 'a'));
}

TEST_F(CameraRegistrationTest, RegistryRefusals) {
  put_library(program_.parent_path(), kCameraSourceFileNames[1]);
  struct Case {
    std::string_view call;
    DWORD code;
    bool registered_elsewhere;
    CameraError::Kind kind;
    std::string text;
  };
  const Case cases[] = {
      {"reg_create_key_ex", 5, false, CameraError::Kind::NeedsAdmin, "registering the camera"},
      {"reg_create_key_ex", 5, true, CameraError::Kind::RegisteredElsewhere, ""},
      {"reg_create_key_ex", 87, false, CameraError::Kind::Other, "RegCreateKeyExW(CLSID) failed: WIN32_ERROR(87)"},
      {"reg_set_value_ex", 5, false, CameraError::Kind::NeedsAdmin, "registering the camera"},
      {"reg_set_value_ex", 1013, false, CameraError::Kind::Other, "RegSetValueExW() failed: WIN32_ERROR(1013)"},
  };
  for (const Case& c : cases) {
    reg_delete_tree(hkey_local_machine, kCameraClassKey);
    if (c.registered_elsewhere)
      win::testing::set_registry_string(hkey_local_machine, kCameraServerKey, u"", "C:\\other\\x.dll");
    win::testing::fail_call(c.call, c.code, 1);
    auto r = register_camera_source(program_);
    ASSERT_FALSE(r) << c.call << " " << c.code;
    EXPECT_EQ(r.error().kind, c.kind) << c.code;
    EXPECT_EQ(r.error().text, c.text);
  }
}

TEST_F(CameraRegistrationTest, UnregisterRemovesTheClassAndToleratesItsAbsence) {
  put_library(program_.parent_path(), kCameraSourceFileNames[1]);
  ASSERT_TRUE(register_camera_source(program_));
  ASSERT_TRUE(unregister_camera_source());
  EXPECT_FALSE(win::testing::registry_key_exists(hkey_local_machine, kCameraClassKey));
  EXPECT_FALSE(camera_registration_status(program_));
  EXPECT_TRUE(unregister_camera_source());

  win::testing::fail_call("reg_delete_tree", 5, 1);
  auto refused = unregister_camera_source();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, CameraError::Kind::NeedsAdmin);
  win::testing::fail_call("reg_delete_tree", 1009, 1);
  EXPECT_EQ(unregister_camera_source().error().text, "RegDeleteTreeW failed: WIN32_ERROR(1009)");
}

}  // namespace
}  // namespace mw::vcam
