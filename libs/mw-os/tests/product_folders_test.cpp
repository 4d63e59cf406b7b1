#include "mw/os/product_folders.hpp"

#include "schtasks_fixture.hpp"

namespace mw::os {
namespace {

using test::SchtasksTest;

class ProductFoldersTest : public SchtasksTest {
 protected:
  void SetUp() override {
    SchtasksTest::SetUp();
    set("APPDATA", (root_ / "Roaming").string());
    set("LOCALAPPDATA", (root_ / "Local").string());
    set("ProgramData", (root_ / "ProgramData").string());
  }
  static void set(std::string_view variable, std::optional<std::string> value) {
    win::testing::set_environment_override(variable, std::move(value));
  }
  void fill(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder / "logs");
    schtasks_sim::write_bytes(folder / "logs" / "myrtlewave.log", "x");
  }
  void start_capture() { ::testing::internal::CaptureStderr(); }
  std::string stop_capture() { return ::testing::internal::GetCapturedStderr(); }
};

TEST_F(ProductFoldersTest, LocationsComeFromTheEnvironmentOrTheDefaultProfile) {
  EXPECT_EQ(app_data_folder(), root_ / "Roaming" / "Myrtlewave");
  EXPECT_EQ(local_app_data_folder(), root_ / "Local" / "Myrtlewave");
  EXPECT_EQ(vcam_ring_path(), root_ / "ProgramData" / "Myrtlewave" / "vcam-ring.bin");
  set("APPDATA", std::nullopt);
  set("LOCALAPPDATA", std::nullopt);
  set("ProgramData", std::nullopt);
  EXPECT_EQ(app_data_folder().string(), "C:\\Users\\Default\\AppData\\Roaming/Myrtlewave");
  EXPECT_EQ(local_app_data_folder().string(), "C:\\Users\\Default\\AppData\\Local/Myrtlewave");
  EXPECT_EQ(vcam_ring_path().string(), "C:\\ProgramData/Myrtlewave/vcam-ring.bin");
  set("APPDATA", "");
  EXPECT_EQ(app_data_folder().string(), "Myrtlewave");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Roaming"));  // nothing is created
}

TEST_F(ProductFoldersTest, NothingPresentIsAllDoneSilently) {
  start_capture();
  const UserDataRemoval user = remove_user_data();
  const bool machine = remove_machine_data();
  EXPECT_EQ(stop_capture(), "");
  EXPECT_TRUE(user.all());
  EXPECT_TRUE(machine);
}

TEST_F(ProductFoldersTest, EverythingPresentIsRemoved) {
  add_task();
  add_legacy_value();
  fill(app_data_folder());
  fill(local_app_data_folder());
  fill(vcam_ring_path().parent_path());
  schtasks_sim::write_bytes(vcam_ring_path(), "ring");

  start_capture();
  EXPECT_TRUE(remove_user_data().all());
  EXPECT_TRUE(remove_machine_data());
  EXPECT_EQ(stop_capture(), "");
  EXPECT_FALSE(task_exists());
  EXPECT_FALSE(legacy_value());
  for (const auto& gone : {app_data_folder(), local_app_data_folder(), vcam_ring_path().parent_path()})
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(root_ / "ProgramData"));
}

TEST_F(ProductFoldersTest, ATaskThatCannotBeDeletedStillLetsTheFoldersGo) {
  add_task();
  answer("delete", 1, "ERROR: Access is denied.\r\n");
  fill(app_data_folder());
  const UserDataRemoval r = remove_user_data();
  EXPECT_FALSE(r.logon_off);
  EXPECT_TRUE(r.appdata_gone);
  EXPECT_TRUE(r.local_appdata_gone);
  EXPECT_FALSE(std::filesystem::exists(app_data_folder()));
}

TEST_F(ProductFoldersTest, RelativePathsAreNeverRemoved) {
  set("APPDATA", std::nullopt);  // the Default profile's folder: relative on this platform
  set("LOCALAPPDATA", "");
  set("ProgramData", std::nullopt);
  start_capture();
  const UserDataRemoval user = remove_user_data();
  const bool machine = remove_machine_data();
  EXPECT_EQ(stop_capture(),
            "  could not remove C:\\Users\\Default\\AppData\\Roaming/Myrtlewave: the path is relative\n"
            "  could not remove Myrtlewave: the path is relative\n"
            "  could not remove C:\\ProgramData/Myrtlewave/vcam-ring.bin: the path is relative\n"
            "  could not remove C:\\ProgramData/Myrtlewave: the path is relative\n");
  EXPECT_TRUE(user.logon_off);
  EXPECT_FALSE(user.appdata_gone);
  EXPECT_FALSE(user.local_appdata_gone);
  EXPECT_FALSE(machine);
}

TEST_F(ProductFoldersTest, ARingThatCannotBeRemovedIsReportedWithItsFolder) {
  // ProgramData is a file: neither the ring nor its folder can be reached to be removed.
  const auto blocker = root_ / "ProgramData";
  schtasks_sim::write_bytes(blocker, "not a folder");
  start_capture();
  EXPECT_FALSE(remove_machine_data());
  const std::string expected =
      "  could not remove " + (blocker / "Myrtlewave" / "vcam-ring.bin").string() + ": Not a directory\n" +
      "  could not remove " + (blocker / "Myrtlewave").string() + ": Not a directory\n";
  EXPECT_EQ(stop_capture(), expected);
}

}  // namespace
}  // namespace mw::os
