#include "mw/win/shell_dialogs.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <string>
#include <vector>

#include "mw/win/controls.hpp"
#include "mw/win/testing.hpp"
#include "mw/win/winrt.hpp"

namespace mw::win {
namespace {

using namespace std::chrono_literals;

struct Picked {
  HRESULT result = s_ok;
  std::vector<std::u16string> folders;
};

// The picker's calls in order, stopping at the first failure.
Picked pick(const char16_t* title) {
  Picked out;
  const HRESULT apartment = CoInitializeEx(nullptr, coinit_apartmentthreaded);
  ComPtr<IFileOpenDialog> dialog;
  auto run = [&]() -> HRESULT {
    if (HRESULT h = CoCreateInstance(clsid_file_open_dialog, nullptr, clsctx_inproc_server, iid_of<IFileOpenDialog>,
                                     dialog.put_void());
        h != s_ok)
      return h;
    if (HRESULT h = dialog->SetOptions(fos_pickfolders | fos_forcefilesystem | fos_allowmultiselect | fos_pathmustexist);
        h != s_ok)
      return h;
    if (HRESULT h = dialog->SetTitle(title); h != s_ok) return h;
    if (HRESULT h = dialog->Show(nullptr); h != s_ok) return h;
    ComPtr<IShellItemArray> items;
    if (HRESULT h = dialog->GetResults(items.put()); h != s_ok) return h;
    DWORD count = 0;
    if (HRESULT h = items->GetCount(&count); h != s_ok) return h;
    for (DWORD i = 0; i < count; ++i) {
      ComPtr<IShellItem> item;
      if (HRESULT h = items->GetItemAt(i, item.put()); h != s_ok) return h;
      LPWSTR path = nullptr;
      if (HRESULT h = item->GetDisplayName(SIGDN_FILESYSPATH, &path); h != s_ok) return h;
      out.folders.emplace_back(path);
      CoTaskMemFree(path);
    }
    return s_ok;
  };
  out.result = run();
  dialog = {};
  if (apartment == s_ok) CoUninitialize();
  return out;
}

class ShellDialogs : public ::testing::Test {
 protected:
  testing::SimulatedMachine machine_;
};

TEST_F(ShellDialogs, FileOpenDialogWaitsForTheScriptAndGivesFoldersInOrder) {
  testing::set_shell_dialogs_modal(true);
  auto picked = std::async(std::launch::async, [] { return pick(u"Choose folders"); });
  const auto open = testing::wait_for_dialog(2s);
  ASSERT_TRUE(open);
  EXPECT_EQ(open->kind, "file_open");
  EXPECT_EQ(open->title, u"Choose folders");
  EXPECT_EQ(open->options, 0xA60u);
  ASSERT_TRUE(testing::answer_dialog({u"C:\\a", u"D:\\b", u"E:\\c"}));
  const auto result = picked.get();
  EXPECT_EQ(result.result, s_ok);
  EXPECT_EQ(result.folders, (std::vector<std::u16string>{u"C:\\a", u"D:\\b", u"E:\\c"}));
  EXPECT_EQ(testing::live_com_objects(), 0);
}

TEST_F(ShellDialogs, CancelAndEveryFailingStepAnswerWithTheirCode) {
  testing::queue_dialog_answer({});
  EXPECT_EQ(pick(u"t").result, hresult_cancelled);
  // Without the script and with nothing queued, a dialog is cancelled at once.
  EXPECT_EQ(pick(u"t").result, hresult_cancelled);

  for (const char* step : {"co_create_instance", "file_open_dialog_set_options", "file_open_dialog_set_title",
                           "file_open_dialog_show", "file_open_dialog_get_results", "shell_item_array_get_count",
                           "shell_item_array_get_item_at", "shell_item_get_display_name"}) {
    SCOPED_TRACE(step);
    testing::queue_dialog_answer({u"C:\\a"});
    testing::fail_call(step, 0x80004005, 1);
    const auto result = pick(u"t");
    EXPECT_EQ(result.result, e_fail);
    EXPECT_TRUE(result.folders.empty());
    (void)testing::shown_dialogs();
    testing::reset();
  }
  // The second item failing after the first was read.
  testing::queue_dialog_answer({u"C:\\a", u"C:\\b"});
  testing::fail_call_after("shell_item_array_get_item_at", 1, 0x80004005, 1);
  const auto partial = pick(u"t");
  EXPECT_EQ(partial.result, e_fail);
  EXPECT_EQ(partial.folders, (std::vector<std::u16string>{u"C:\\a"}));
  EXPECT_EQ(testing::live_com_objects(), 0);
}

TEST_F(ShellDialogs, OutsideAnApartmentTheDialogIsNotMade) {
  void* object = nullptr;
  EXPECT_EQ(CoCreateInstance(clsid_file_open_dialog, nullptr, clsctx_inproc_server, iid_of<IFileOpenDialog>, &object),
            co_e_notinitialized);
  EXPECT_EQ(object, nullptr);
}

TEST_F(ShellDialogs, BrowseForFolderDisablesItsOwnerUntilAnswered) {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = def_window_proc;
  wc.lpszClassName = u"Owner";
  ASSERT_NE(register_class_ex(&wc), 0);
  const HWND owner = create_window_ex(0, u"Owner", u"", ws_caption, 0, 0, 300, 200, nullptr, nullptr, nullptr, nullptr);
  testing::set_shell_dialogs_modal(true);

  std::thread script([&] {
    const auto open = testing::wait_for_dialog(2s);
    ASSERT_TRUE(open);
    EXPECT_EQ(open->kind, "browse_for_folder");
    EXPECT_EQ(open->options, 0x41u);
    EXPECT_FALSE(is_window_enabled(owner));
    EXPECT_TRUE(testing::answer_dialog({u"C:\\Users\\me\\Shared"}));
  });
  char16_t name[max_path]{};
  BROWSEINFOW info{owner, nullptr, name, u"Choose a folder", bif_returnonlyfsdirs | bif_newdialogstyle, nullptr, 0, 0};
  pidlist_absolute chosen = sh_browse_for_folder(&info);
  script.join();
  ASSERT_NE(chosen, nullptr);
  EXPECT_TRUE(is_window_enabled(owner));
  EXPECT_EQ(std::u16string(name), u"Shared");
  char16_t path[max_path]{};
  ASSERT_TRUE(sh_get_path_from_id_list(chosen, path));
  EXPECT_EQ(std::u16string(path), u"C:\\Users\\me\\Shared");
  CoTaskMemFree(chosen);

  testing::queue_dialog_answer({});
  EXPECT_EQ(sh_browse_for_folder(&info), nullptr);
  testing::fail_call("sh_get_path_from_id_list", 5, 1);
  testing::queue_dialog_answer({u"C:\\x"});
  chosen = sh_browse_for_folder(&info);
  EXPECT_FALSE(sh_get_path_from_id_list(chosen, path));
  CoTaskMemFree(chosen);
}

}  // namespace
}  // namespace mw::win
