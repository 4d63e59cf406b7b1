// The folder picker's test hooks and its failure texts.
#include <gtest/gtest.h>

#include <thread>

#include "folder_picker.hpp"
#include "mw/app/language.hpp"
#include "mw/win/shell_dialogs.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"
#include "workspaces.hpp"

namespace mw::app {
namespace {

using Folders = std::vector<std::string>;

TEST(FolderPicker, TestHooksAnswerWithoutADialog) {
  win::testing::SimulatedMachine machine;
  struct Case {
    std::optional<std::string> cancel, accept;
    std::optional<Folders> folders;  // none: the dialog was shown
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
    const std::size_t dialogs = win::testing::shown_dialogs().size();
    const FolderPickerOutcome got = pick_folders();
    // With nobody to answer it, a dialog that was shown is cancelled at once.
    EXPECT_EQ(win::testing::shown_dialogs().size(), dialogs + (c.folders ? 0 : 1))
        << c.cancel.value_or("-") << " " << c.accept.value_or("-");
    if (c.folders) {
      ASSERT_TRUE(std::holds_alternative<Folders>(got)) << std::get<std::string>(got);
      EXPECT_EQ(std::get<Folders>(got), *c.folders);
    }
  }
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOCANCEL", std::nullopt);
  win::testing::set_environment_override("MYRTLEWAVE_E2E_WORKSPACE_AUTOACCEPT", std::nullopt);
}

TEST(FolderPicker, FailureTextsNameTheStep) {
  const std::pair<PickerStep, std::string> cases[] = {
      {PickerStep::StartCom, "could not start the folder picker: E"},
      {PickerStep::MakeDialog, "could not create the folder picker: E"},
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

// The picker runs on a thread of its own, as the workspaces' picker thread does, so each call
// starts from a thread outside any apartment.
FolderPickerOutcome pick_on_own_thread(bool enter_mta_first = false) {
  FolderPickerOutcome out;
  std::thread([&] {
    if (enter_mta_first) (void)win::CoInitializeEx(nullptr, win::coinit_multithreaded);
    out = pick_folders();
    if (enter_mta_first) win::CoUninitialize();
  }).join();
  return out;
}

class FolderDialog : public win::test::StandInTest {};

TEST_F(FolderDialog, AnswersInTheDialogsOrderAndACancelIsNoFailure) {
  set_chinese_ui(false);
  win::testing::queue_dialog_answer({u"/data/Photos", u"", u"/data/文档", u"/srv/Work"});
  const FolderPickerOutcome three = pick_on_own_thread();
  ASSERT_TRUE(std::holds_alternative<Folders>(three)) << std::get<std::string>(three);
  // Empty entries are left out.
  EXPECT_EQ(std::get<Folders>(three), (Folders{"/data/Photos", "/data/文档", "/srv/Work"}));
  const auto shown = win::testing::shown_dialogs();
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0].kind, "file_open");
  EXPECT_EQ(shown[0].title, u"Choose folders for the AI (select one or more)");
  EXPECT_EQ(shown[0].options, kFolderPickerOptions);
  EXPECT_EQ(shown[0].owner, nullptr);

  win::testing::queue_dialog_answer({});
  const FolderPickerOutcome cancelled = pick_on_own_thread();
  ASSERT_TRUE(std::holds_alternative<Folders>(cancelled));
  EXPECT_TRUE(std::get<Folders>(cancelled).empty());
}

TEST_F(FolderDialog, EachFailedStepEndsThePickerWithItsText) {
  constexpr win::DWORD kFailure = 0x80004005;
  struct Case {
    const char* call;
    std::size_t skipped;  // calls of it that succeed first
    std::string prefix;
  };
  for (const Case& c : {
           Case{"co_initialize_ex", 0, "could not start the folder picker: "},
           Case{"co_create_instance", 0, "could not create the folder picker: "},
           Case{"file_open_dialog_set_options", 0, "could not configure the folder picker: "},
           Case{"file_open_dialog_set_title", 0, "could not title the folder picker: "},
           Case{"file_open_dialog_show", 0, "could not show the folder picker: "},
           Case{"file_open_dialog_get_results", 0, "could not read the folder selection: "},
           Case{"shell_item_array_get_count", 0, "could not count the folder selection: "},
           Case{"shell_item_array_get_item_at", 1, "could not read folder 2: "},
           Case{"shell_item_get_display_name", 2, "could not read folder 3's path: "},
       }) {
    SCOPED_TRACE(c.call);
    win::testing::reset();
    win::testing::fail_call_after(c.call, c.skipped, kFailure, 1);
    win::testing::queue_dialog_answer({u"/a", u"/b", u"/c"});
    const FolderPickerOutcome got = pick_on_own_thread();
    ASSERT_TRUE(std::holds_alternative<std::string>(got));
    const std::string& text = std::get<std::string>(got);
    EXPECT_TRUE(text.starts_with(c.prefix)) << text;
    EXPECT_GT(text.size(), c.prefix.size()) << "no description";
  }

  // A path with a lone surrogate, and a thread already in the multithreaded apartment.
  win::testing::reset();
  win::testing::queue_dialog_answer({u"/ok", std::u16string(u"/b") + char16_t(0xD800) + u"x"});
  const FolderPickerOutcome lone = pick_on_own_thread();
  ASSERT_TRUE(std::holds_alternative<std::string>(lone));
  EXPECT_EQ(std::get<std::string>(lone), "could not decode folder 2's path: unpaired surrogate 0xD800 at index 2");
  const FolderPickerOutcome mta = pick_on_own_thread(true);
  ASSERT_TRUE(std::holds_alternative<std::string>(mta));
  EXPECT_TRUE(std::get<std::string>(mta).starts_with("could not start the folder picker: "));
}

}  // namespace
}  // namespace mw::app
