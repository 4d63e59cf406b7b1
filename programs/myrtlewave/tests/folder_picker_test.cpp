// The folder picker's test hooks and its failure texts.
#include <gtest/gtest.h>

#include "folder_picker.hpp"
#include "mw/win/testing.hpp"
#include "workspaces.hpp"

namespace mw::app {
namespace {

using Folders = std::vector<std::string>;

TEST(FolderPicker, TestHooksAnswerWithoutADialog) {
  win::testing::SimulatedMachine machine;
  struct Case {
    std::optional<std::string> cancel, accept;
    std::optional<Folders> folders;  // none: the dialog was reached
  };
  for (const Case& c : {
           Case{"1", std::nullopt, Folders{}},
           Case{"1", "C:\\Work", Folders{}},  // the cancel wins
           Case{"true", "C:\\A;D:\\B", Folders{"C:\\A;D:\\B"}},  // not split
           Case{"0", std::nullopt, std::nullopt},
           Case{std::nullopt, "", std::nullopt},
           Case{std::nullopt, "C:\\\xFF", std::nullopt},  // not valid Unicode: ignored
       }) {
    win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", c.cancel);
    win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", c.accept);
    const FolderPickerOutcome got = pick_folders();
    if (c.folders) {
      ASSERT_TRUE(std::holds_alternative<Folders>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<Folders>(got), *c.folders);
    } else {
      EXPECT_FALSE(std::holds_alternative<Folders>(got) && std::get<Folders>(got).empty())
          << c.cancel.value_or("-") << " " << c.accept.value_or("-");
    }
  }
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", std::nullopt);
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", std::nullopt);
}

TEST(FolderPicker, FailureTextsNameTheStep) {
  const std::pair<PickerStep, std::string> cases[] = {
      {PickerStep::StartCom, "could not start the folder picker: E"},
      {PickerStep::CreateDialog, "could not create the folder picker: E"},
      {PickerStep::SetOptions, "could not configure the folder picker: E"},
      {PickerStep::SetTitle, "could not title the folder picker: E"},
      {PickerStep::Show, "could not show the folder picker: E"},
      {PickerStep::GetResults, "could not read the folder selection: E"},
      {PickerStep::CountResults, "could not count the folder selection: E"},
      {PickerStep::GetItem, "could not read folder 3: E"},
      {PickerStep::GetItemPath, "could not read folder 3's path: E"},
      {PickerStep::DecodeItemPath, "could not decode folder 3's path: E"},
  };
  for (const auto& [step, text] : cases) EXPECT_EQ(folder_picker_failure(step, 3, "E"), text);
  EXPECT_EQ(folder_picker_title(false), "Choose folders for the AI (select one or more)");
  EXPECT_EQ(folder_picker_title(true), "为 AI 选择文件夹（可多选）");
  EXPECT_EQ(kFolderPickerOptions, 0xA60u);
}

}  // namespace
}  // namespace mw::app
