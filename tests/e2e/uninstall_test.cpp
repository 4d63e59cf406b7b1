// The per-user clean-up an uninstaller runs: `myrtlewave --uninstall-vcam-user` against the
// stand-in `schtasks` (first on PATH) and the stand-in registry, with start at login switched on
// both ways (the task and the legacy Run value) and the product folders full.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "app_fixture.hpp"
#include "mw/schtasks_sim/records.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;

constexpr std::u16string_view kRunKey = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class UninstallUser : public AppProcessTest {
 protected:
  // The registry is files under the stand-in root: this process reaches the program's through
  // the same root.
  std::optional<std::string> legacy_value() const {
    win::test::ScopedEnv env;
    env.set("MW_WIN_ROOT", stand_in_root().string());
    return win::testing::registry_string(win::hkey_current_user, kRunKey, u"Myrtlewave");
  }
  void add_legacy_value() const {
    win::test::ScopedEnv env;
    env.set("MW_WIN_ROOT", stand_in_root().string());
    ASSERT_EQ(win::testing::set_registry_string(win::hkey_current_user, kRunKey, u"Myrtlewave",
                                                "\"C:\\old\\myrtlewave.exe\" --tray"),
              win::error_success);
  }
  Child::Env with_schtasks() const {
    const char* path = std::getenv("PATH");
    return {{"PATH", std::string(MW_BINARY_DIR "/tools/schtasks-sim/bin:") + (path ? path : "")}};
  }
  bool task_exists() const { return fs::exists(schtasks_sim::task_file(stand_in_root(), "Myrtlewave")); }
};

TEST_F(UninstallUser, RemovesTheLogonTaskTheRunValueAndTheProductFolders) {
  struct Case {
    const char* name;
    std::optional<std::uint32_t> delete_fails_with;  // the stand-in tool's scripted answer
    int status;
    Stream stream;
    const char* line;
  };
  for (const Case c : {Case{"clean", std::nullopt, 0, Stream::Out, "  Removed cleanly."},
                       Case{"task not deletable", 1, 1, Stream::Err, "  Some parts could not be removed."}}) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(stand_in_root());
    ASSERT_TRUE(schtasks_sim::write_bytes(schtasks_sim::task_file(stand_in_root(), "Myrtlewave"),
                                          "/tr \"C:\\mw\\myrtlewave.exe\" /sc onlogon"));
    if (c.delete_fails_with)
      schtasks_sim::script_answer(stand_in_root(), "delete", *c.delete_fails_with, "ERROR: Access is denied.\r\n");
    add_legacy_value();
    ASSERT_TRUE(legacy_value());
    const fs::path roaming = folder("APPDATA") / "Myrtlewave", local = folder("LOCALAPPDATA") / "Myrtlewave";
    const fs::path ring = folder("ProgramData") / "Myrtlewave" / "vcam-ring.bin";
    for (const fs::path& f : {roaming / "settings.json", local / "Myrtlewave.log", local / "crashes" / "old.txt", ring}) {
      fs::create_directories(f.parent_path());
      std::ofstream(f) << "kept until the clean-up";
    }

    auto app = start_app({"--uninstall-vcam-user"}, with_schtasks());
    ASSERT_EQ(app->wait_exit(), c.status) << app->transcript();
    EXPECT_EQ(app->lines(c.stream), std::vector<std::string>{c.line}) << app->transcript();
    EXPECT_TRUE(app->lines(c.stream == Stream::Out ? Stream::Err : Stream::Out).empty()) << app->transcript();

    // The tool was asked whether the task is there, to delete it, and again afterwards.
    std::vector<std::vector<std::string>> calls;
    for (const auto& call : schtasks_sim::read_calls(stand_in_root())) calls.push_back(call.args);
    const std::vector<std::string> query = {"/query", "/tn", "Myrtlewave"};
    EXPECT_EQ(calls, (std::vector<std::vector<std::string>>{query, {"/delete", "/tn", "Myrtlewave", "/f"}, query}));
    EXPECT_EQ(task_exists(), c.delete_fails_with.has_value());
    // Every step ran whatever the others did; the machine-wide camera data is not this one's.
    EXPECT_FALSE(legacy_value());
    EXPECT_FALSE(fs::exists(roaming));
    EXPECT_FALSE(fs::exists(local));
    EXPECT_TRUE(fs::exists(ring));
  }
}

}  // namespace
}  // namespace mw::e2e
