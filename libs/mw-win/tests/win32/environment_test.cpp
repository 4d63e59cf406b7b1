#include <gtest/gtest.h>

#include "mw/win/environment.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

TEST(Environment, VariablesReadAsUtf8AndAnUnsetOneIsNothing) {
  testing::ScopedReset reset;
  testing::set_environment_override("MW_WIN32_PROBE", "gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0");
  EXPECT_EQ(get_environment_variable("MW_WIN32_PROBE"), "gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0");
  EXPECT_EQ(get_environment_variable("mw_win32_probe"), "gr\xC3\xBC\xC3\x9F" "e \xE4\xBD\xA0");
  testing::set_environment_override("MW_WIN32_PROBE", std::nullopt);
  EXPECT_EQ(get_environment_variable("MW_WIN32_PROBE"), std::nullopt);
}

TEST(Environment, KnownFoldersComeFromTheShellAndAgreeWithTheVariables) {
  const std::pair<KnownFolder, const char*> folders[] = {
      {KnownFolder::RoamingAppData, "APPDATA"}, {KnownFolder::LocalAppData, "LOCALAPPDATA"},
      {KnownFolder::ProgramData, "ProgramData"}, {KnownFolder::Profile, "USERPROFILE"},
      {KnownFolder::Downloads, nullptr},         {KnownFolder::Videos, nullptr},
  };
  for (const auto& [folder, variable] : folders) {
    auto path = sh_get_known_folder_path(folder);
    ASSERT_TRUE(path.has_value()) << static_cast<int>(folder) << ": error " << path.error();
    EXPECT_TRUE(path->is_absolute()) << path->string();
    if (variable) {
      EXPECT_TRUE(std::filesystem::equivalent(*path, std::filesystem::path(*get_environment_variable(variable))))
          << variable;
    }
  }
}

TEST(Environment, TempPathIsTmpWithASeparator) {
  testing::ScopedReset reset;
  const auto profile = *sh_get_known_folder_path(KnownFolder::Profile);
  testing::set_environment_override("TMP", profile.string());
  EXPECT_EQ(get_temp_path()->wstring(), profile.wstring() + L"\\");
}

TEST(Environment, ProductFolderKeepsAUnicodeValue) {
  testing::ScopedReset reset;
  testing::set_environment_override("APPDATA", "C:\\Users\\Zo\xC3\xAB \xE4\xBD\xA0\\AppData");
  EXPECT_EQ(product_folder("APPDATA")->wstring(), L"C:\\Users\\Zo\u00EB \u4F60\\AppData\\Myrtlewave");
  // Unset, empty and relative values name no folder: nothing lands beside the running program.
  for (const std::optional<std::string>& value : {std::optional<std::string>(), std::optional<std::string>(""),
                                                   std::optional<std::string>("AppData")}) {
    testing::set_environment_override("APPDATA", value);
    EXPECT_EQ(product_folder("APPDATA"), std::nullopt) << value.value_or("(unset)");
  }
}

}  // namespace
}  // namespace mw::win
