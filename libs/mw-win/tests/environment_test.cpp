#include "mw/win/environment.hpp"

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

using EnvironmentTest = test::StandInTest;
using test::ScopedEnv;

TEST_F(EnvironmentTest, SetVariablesWinElseXdgDefaultsAreSupplied) {
  ScopedEnv env;
  env.set("HOME", "/home/u");
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("XDG_DATA_HOME", "/data");
  env.set("TMPDIR", std::nullopt);
  env.set("APPDATA", std::nullopt);
  env.set("LOCALAPPDATA", std::nullopt);
  env.set("ProgramData", std::nullopt);
  env.set("USERPROFILE", std::nullopt);
  env.set("TEMP", std::nullopt);
  env.set("MW_WIN_UNSET", std::nullopt);

  struct Case {
    const char* name;
    std::optional<std::string> want;
  };
  const Case defaults[] = {
      {"APPDATA", "/home/u/.config"},
      {"LOCALAPPDATA", "/data"},
      {"ProgramData", (root_ / "ProgramData").string()},
      {"USERPROFILE", "/home/u"},
      {"TEMP", "/tmp"},
      {"PROGRAMDATA", (root_ / "ProgramData").string()},  // names compare ignoring case
      {"AppData", "/home/u/.config"},
      {"MYRTLEWAVE_RENDEZVOUS_URL", std::nullopt},
  };
  for (const auto& c : defaults) EXPECT_EQ(get_environment_variable(c.name), c.want) << c.name;

  env.set("APPDATA", "C:\\Users\\a\\AppData\\Roaming");  // honoured exactly, even Windows-like
  env.set("LOCALAPPDATA", "");
  EXPECT_EQ(get_environment_variable("APPDATA"), "C:\\Users\\a\\AppData\\Roaming");
  EXPECT_EQ(get_environment_variable("appdata"), "C:\\Users\\a\\AppData\\Roaming");
  EXPECT_EQ(get_environment_variable("LOCALAPPDATA"), "");
  ASSERT_TRUE(get_environment_variable("USERNAME"));
  ASSERT_TRUE(get_environment_variable("COMPUTERNAME"));
}

TEST_F(EnvironmentTest, VariablesCanBeMadeUnsetForTestsAndChildren) {
  ScopedEnv env;
  env.set("APPDATA", "/roaming");
  testing::set_environment_override("APPDATA", std::nullopt);
  EXPECT_EQ(get_environment_variable("APPDATA"), std::nullopt);
  EXPECT_EQ(product_folder("APPDATA"), std::nullopt);
  testing::reset();
  EXPECT_EQ(get_environment_variable("APPDATA"), "/roaming");

  env.set("MW_WIN_UNSET", "TEMP,USERNAME");
  EXPECT_EQ(get_environment_variable("USERNAME"), std::nullopt);
  EXPECT_EQ(get_environment_variable("TEMP"), std::nullopt);
  EXPECT_TRUE(get_environment_variable("APPDATA"));
}

TEST_F(EnvironmentTest, KnownAndProductFolders) {
  ScopedEnv env;
  env.set("USERPROFILE", "/home/p");
  env.set("APPDATA", "/home/p/.config");
  EXPECT_EQ(sh_get_known_folder_path(KnownFolder::Downloads).value(), "/home/p/Downloads");
  EXPECT_EQ(sh_get_known_folder_path(KnownFolder::Videos).value(), "/home/p/Videos");
  EXPECT_EQ(sh_get_known_folder_path(KnownFolder::RoamingAppData).value(), "/home/p/.config");
  EXPECT_EQ(product_folder("APPDATA"), std::filesystem::path("/home/p/.config/Myrtlewave"));
  // A value that names no absolute folder is as good as none: nothing relative to wherever the
  // program runs is ever taken for the product's folder.
  for (const char* value : {"", "relative", "C:\\Users\\p\\AppData\\Roaming"}) {
    env.set("APPDATA", value);
    EXPECT_EQ(product_folder("APPDATA"), std::nullopt) << value;
  }

  testing::set_environment_override("USERPROFILE", std::nullopt);
  auto gone = sh_get_known_folder_path(KnownFolder::Downloads);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), error_file_not_found);
}

TEST_F(EnvironmentTest, TempPathLooksAtTmpThenTempThenTheProfile) {
  struct Case {
    std::optional<std::string> tmp, temp, profile;
    std::string want;
  };
  const Case cases[] = {
      {"/t1", "/t2", "/p", "/t1/"},
      {std::nullopt, "/t2/", "/p", "/t2/"},  // TMP unset takes TEMP's value
      {"", "/t2", "/p", "/t2/"},             // an empty variable counts as unset
      {std::nullopt, std::nullopt, "/p", "/p/"},
      {std::nullopt, std::nullopt, std::nullopt, "/tmp/"},
  };
  for (const auto& c : cases) {
    testing::set_environment_override("TMP", c.tmp);
    testing::set_environment_override("TEMP", c.temp);
    testing::set_environment_override("USERPROFILE", c.profile);
    EXPECT_EQ(get_temp_path().value(), c.want);
  }
  ScopedEnv env;
  env.set("TMP", std::nullopt);
  env.set("TEMP", "/real-temp");
  testing::reset();
  EXPECT_EQ(get_environment_variable("TMP"), "/real-temp");
  testing::fail_call("get_temp_path", error_access_denied, 1);
  EXPECT_EQ(get_temp_path().error(), error_access_denied);
}

}  // namespace
}  // namespace mw::win
