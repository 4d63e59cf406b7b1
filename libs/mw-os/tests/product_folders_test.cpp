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

TEST_F(ProductFoldersTest, LocationsComeFromTheEnvironmentOrAreNone) {
  EXPECT_EQ(app_data_folder(), root_ / "Roaming" / "Myrtlewave");
  EXPECT_EQ(local_app_data_folder(), root_ / "Local" / "Myrtlewave");
  EXPECT_EQ(vcam_ring_path(), root_ / "ProgramData" / "Myrtlewave" / "vcam-ring.bin");
  EXPECT_FALSE(std::filesystem::exists(root_ / "Roaming"));  // nothing is created
  // Unset, empty, relative and the Default profile's Windows form (relative here): none.
  for (const std::optional<std::string>& value :
       {std::optional<std::string>(), std::optional<std::string>(""), std::optional<std::string>("Roaming"),
        std::optional<std::string>("C:\\Users\\Default\\AppData\\Roaming")}) {
    set("APPDATA", value);
    set("LOCALAPPDATA", value);
    set("ProgramData", value);
    EXPECT_EQ(app_data_folder(), std::nullopt);
    EXPECT_EQ(local_app_data_folder(), std::nullopt);
    EXPECT_EQ(vcam_ring_path(), std::nullopt);
  }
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
  fill(*app_data_folder());
  fill(*local_app_data_folder());
  fill(vcam_ring_path()->parent_path());
  schtasks_sim::write_bytes(*vcam_ring_path(), "ring");

  start_capture();
  EXPECT_TRUE(remove_user_data().all());
  EXPECT_TRUE(remove_machine_data());
  EXPECT_EQ(stop_capture(), "");
  EXPECT_FALSE(task_exists());
  EXPECT_FALSE(legacy_value());
  for (const auto& gone : {*app_data_folder(), *local_app_data_folder(), vcam_ring_path()->parent_path()})
    EXPECT_FALSE(std::filesystem::exists(gone)) << gone;
  EXPECT_TRUE(std::filesystem::exists(root_ / "ProgramData"));
}

TEST_F(ProductFoldersTest, ATaskThatCannotBeDeletedStillLetsTheFoldersGo) {
  add_task();
  answer("delete", 1, "ERROR: Access is denied.\r\n");
  fill(*app_data_folder());
  const UserDataRemoval r = remove_user_data();
  EXPECT_FALSE(r.logon_off);
  EXPECT_TRUE(r.appdata_gone);
  EXPECT_TRUE(r.local_appdata_gone);
  EXPECT_FALSE(std::filesystem::exists(*app_data_folder()));
}

TEST_F(ProductFoldersTest, AFolderNoVariableNamesIsReportedNotGuessed) {
  set("APPDATA", std::nullopt);
  set("LOCALAPPDATA", "");
  set("ProgramData", "ProgramData");
  std::filesystem::create_directories("ProgramData/Myrtlewave");  // must survive: it is relative
  start_capture();
  const UserDataRemoval user = remove_user_data();
  const bool machine = remove_machine_data();
  const bool planted_survived = std::filesystem::exists("ProgramData/Myrtlewave");
  std::filesystem::remove_all("ProgramData");
  EXPECT_TRUE(planted_survived);
  EXPECT_EQ(stop_capture(),
            "  could not remove APPDATA/Myrtlewave: APPDATA names no folder\n"
            "  could not remove LOCALAPPDATA/Myrtlewave: LOCALAPPDATA names no folder\n"
            "  could not remove ProgramData/Myrtlewave: ProgramData names no folder\n");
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
