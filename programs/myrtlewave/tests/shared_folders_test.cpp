// The shared-folders window's commands against devices.json: what is stored, the status line,
// and the change flag the main loop turns into a new tool advertisement.
#include <gtest/gtest.h>

#include "features/preferences.hpp"
#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"
#include "shared_folders.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

class SharedFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-shared-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "Work");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "Photos");
    ASSERT_TRUE(write_file_atomic(dir / "file.txt", "x"));
    win::testing::set_environment_override("APPDATA", (dir / "appdata").string());
    shared_roots_changed.store(false);
  }
  void TearDown() override { fs::remove_all(dir); }
  std::string path(std::string_view name) const { return (dir / name).string(); }
  fs::path dir;
  win::testing::SimulatedMachine machine_;
};

TEST_F(SharedFolders, AddKeepsOneEntryPerFolderIgnoringAsciiCase) {
  const std::string work = path("Work");
  struct Step {
    std::optional<std::string> chosen;
    bool chinese;
    std::optional<std::string> status;
    bool changed;
  };
  const Step steps[] = {
      {std::nullopt, false, std::nullopt, false},  // cancelled: the status stays
      {work, false, "Added", true},
      {path("Photos") + "/../Work/.", false, "That folder is already shared, or could not be saved.", false},
      {path("work"), true, "此文件夹已共享，或无法保存。", false},  // another folder, the same text but for case
      {path("Photos"), true, "已添加", true},
      {path("file.txt"), false, "Choose a folder.", false},
      {path("gone"), true, "请选择一个文件夹。", false},
  };
  for (const Step& s : steps) {
    EXPECT_EQ(add_chosen_shared_folder(s.chosen, s.chinese), s.status) << s.chosen.value_or("(none)");
    EXPECT_EQ(shared_roots_changed.exchange(false), s.changed) << s.chosen.value_or("(none)");
  }
  EXPECT_EQ(shared_folders_lines(), (std::vector<std::string>{work, path("Photos")}));
}

TEST_F(SharedFolders, RemoveDropsEveryCaseVariantOfTheSelectedLine) {
  ASSERT_TRUE(save_devices(Devices{true, false, {"C:\\Work", "D:\\Photos", "c:\\WORK"}, false}));
  EXPECT_EQ(remove_shared_folder(std::nullopt, false), std::nullopt);
  EXPECT_EQ(remove_shared_folder("E:\\Other", false), std::nullopt);
  EXPECT_FALSE(shared_roots_changed.load());
  EXPECT_EQ(remove_shared_folder("C:\\work", true), "已移除");
  EXPECT_TRUE(shared_roots_changed.exchange(false));
  EXPECT_EQ(shared_folders_lines(), std::vector<std::string>{"D:\\Photos"});

}

TEST(SharedFoldersLayout, ControlsInBothLanguages) {
  using C = ControlKind;
  const auto en = shared_folders_layout(false);
  const auto zh = shared_folders_layout(true);
  const std::vector<std::tuple<int, C, ControlRect, std::string, std::string, int>> expected{
      {54, C::Static, at(20, 14, 580, 40),
       "Only these folders are visible to the AI. It can read, search, create, append and delete files in them.",
       "只有这些文件夹对 AI 可见。它可以读取、搜索、创建、追加和删除其中的文件。", 14},
      {50, C::ListBox, at(20, 48, 560, 240), "", "", 14},
      {51, C::PushButton, at(20, 300, 160, 30), "Add folder…", "添加文件夹…", 0},
      {52, C::PushButton, at(190, 300, 100, 30), "Remove", "移除", 0},
      {53, C::PushButton, at(500, 300, 80, 30), "Close", "关闭", 0},
      {55, C::Static, at(20, 342, 580, 40), "", "", 14},
  };
  ASSERT_EQ(en.size(), expected.size());
  ASSERT_EQ(zh.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& [id, kind, rect, english, chinese, size] = expected[i];
    for (const auto* spec : {&en[i], &zh[i]}) {
      EXPECT_EQ(spec->id, id);
      EXPECT_EQ(spec->kind, kind);
      EXPECT_EQ(spec->rect, rect);
      EXPECT_EQ(spec->font, size ? std::optional(FontSpec{size, 400}) : std::nullopt);
    }
    EXPECT_EQ(en[i].text, english);
    EXPECT_EQ(zh[i].text, chinese);
  }
  EXPECT_EQ(shared_folders_title(false), "Shared with AI");
  EXPECT_EQ(shared_folders_title(true), "共享给 AI");
}

}  // namespace
}  // namespace mw::app
