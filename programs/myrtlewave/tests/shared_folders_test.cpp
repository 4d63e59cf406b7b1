// The shared-folders window's commands against devices.json: what is stored, the status line,
// and the change flag the main loop turns into a new tool advertisement.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "control_window.hpp"
#include "features/preferences.hpp"
#include "mw/app/language.hpp"
#include "mw/base/files.hpp"
#include "mw/base/text.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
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

// ---- the window on the stand-in: its modal loop runs on a thread of its own, as on the tray's --

namespace t = win::testing;
using namespace std::chrono_literals;

constexpr win::UINT kQuitTray = kWmApp + 50;

win::LRESULT owner_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  if (message == kQuitTray) {
    win::post_quit_message(0);
    return 0;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

bool wait_until(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

class SharedFoldersWindow : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    dir = root_ / "folders";
    fs::create_directories(dir / "Work");
    fs::create_directories(dir / "work");
    fs::create_directories(dir / "Photos");
    shared_roots_changed.store(false);
  }
  void TearDown() override {
    if (thread.joinable()) {
      if (owner) (void)win::post_message(owner, kQuitTray, 0, 0);
      thread.join();
    }
    set_chinese_ui(false);
    StandInTest::TearDown();
  }
  // The "tray thread": an owner window, the modal window, then the thread's own loop.
  void open(bool chinese) {
    set_chinese_ui(chinese);
    thread = std::thread([this] {
      win::WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.lpfnWndProc = owner_proc;
      wc.lpszClassName = u"SharedFoldersOwner";
      (void)win::register_class_ex(&wc);
      owner = win::create_window_ex(0, u"SharedFoldersOwner", u"owner", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr,
                                    nullptr);
      show_shared_folders(owner);
      owner_enabled_after = win::is_window_enabled(owner);
      modal_returned = true;
      win::MSG msg{};
      while (win::get_message(&msg, nullptr, 0, 0) > 0) (void)win::dispatch_message(&msg);
      own_loop_ended = true;
    });
    // Open once the list is filled and the owner disabled.
    ASSERT_TRUE(wait_until([&] { return window() != nullptr && owner.load() && !win::is_window_enabled(owner); }));
  }
  static win::HWND window() { return win::find_window(kSharedFoldersClass, nullptr); }
  static win::HWND control(int id) { return win::get_dlg_item(window(), id); }
  static std::u16string status() {
    for (const auto& c : t::controls_of(window()))
      if (c.id == kSharedStatus) return c.text;
    return u"(none)";
  }
  static std::vector<std::u16string> lines() {
    for (const auto& c : t::controls_of(window()))
      if (c.id == kSharedList) return c.items;
    return {};
  }
  std::u16string path(std::string_view name) const { return utf8_to_utf16_lossy((dir / name).string()); }

  fs::path dir;
  std::thread thread;
  std::atomic<win::HWND> owner{nullptr};
  std::atomic<bool> owner_enabled_after{false}, modal_returned{false}, own_loop_ended{false};
};

TEST_F(SharedFoldersWindow, AddAndRemoveThroughTheFolderBrowserThenCloseReenablesTheOwner) {
  ASSERT_TRUE(add_shared_root((dir / "Work").string()));
  shared_roots_changed.store(false);
  open(false);
  EXPECT_EQ(lines(), (std::vector<std::u16string>{path("Work")}));
  EXPECT_FALSE(win::is_window_enabled(owner));
  const auto views = t::controls_of(window());
  ASSERT_EQ(views.size(), 6u);
  EXPECT_EQ(views[1].class_name, u"LISTBOX");
  EXPECT_EQ(views[1].font, (t::FontView{u"Segoe UI Variable Text", -14, 400}));
  EXPECT_FALSE(views[2].font);  // the buttons keep the system font
  EXPECT_EQ(client_size(window()), (std::pair{604, 381}));

  struct Step {
    std::optional<std::u16string> chosen;  // none: cancelled
    std::u16string status;
    std::vector<std::u16string> lines;
  };
  const Step steps[] = {
      {path("work"), u"That folder is already shared, or could not be saved.", {path("Work")}},
      {std::nullopt, u"That folder is already shared, or could not be saved.", {path("Work")}},
      {path("Photos"), u"Added", {path("Work"), path("Photos")}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(utf16_to_utf8_lossy(step.chosen.value_or(u"(cancel)")));
    const std::size_t dialogs = t::shown_dialogs().size();
    t::queue_dialog_answer(step.chosen ? std::vector{*step.chosen} : std::vector<std::u16string>{});
    ASSERT_TRUE(t::click(control(kSharedAdd)));
    ASSERT_TRUE(wait_until([&] { return t::shown_dialogs().size() > dialogs && lines() == step.lines; }));
    ASSERT_TRUE(wait_until([&] { return status() == step.status; })) << utf16_to_utf8_lossy(status());
  }
  const auto browse = t::shown_dialogs().back();
  EXPECT_EQ(browse.kind, "browse_for_folder");
  EXPECT_EQ(browse.title, u"Choose a folder to share with the AI");
  EXPECT_EQ(browse.options, 0x41u);
  EXPECT_EQ(browse.owner, window());
  EXPECT_TRUE(shared_roots_changed.exchange(false));

  // Remove with nothing selected changes nothing (sent: the procedure runs here, now).
  (void)win::send_message(window(), win::wm_command, win::makewparam(kSharedRemove, win::bn_clicked), 0);
  EXPECT_EQ(lines(), (std::vector<std::u16string>{path("Work"), path("Photos")}));
  EXPECT_EQ(status(), u"Added");
  EXPECT_FALSE(shared_roots_changed.load());
  ASSERT_TRUE(t::select_line(control(kSharedList), 0));
  ASSERT_TRUE(t::click(control(kSharedRemove)));
  ASSERT_TRUE(wait_until([&] { return status() == u"Removed"; })) << utf16_to_utf8_lossy(status());
  EXPECT_EQ(lines(), (std::vector<std::u16string>{path("Photos")}));
  EXPECT_EQ(load_devices().shared_roots, (std::vector<std::string>{(dir / "Photos").string()}));

  // The close box: the owner is enabled and brought forward, and the tray's loop goes on.
  ASSERT_TRUE(win::post_message(window(), win::wm_close, 0, 0));
  ASSERT_TRUE(wait_until([&] { return modal_returned.load(); }));
  EXPECT_TRUE(owner_enabled_after);
  EXPECT_EQ(t::own_foreground_window(), owner.load());
  EXPECT_FALSE(own_loop_ended);
}

TEST_F(SharedFoldersWindow, TheTrayQuittingWhileItIsOpenClosesItAndEndsTheThread) {
  open(true);
  ASSERT_TRUE(win::post_message(owner, kQuitTray, 0, 0));
  ASSERT_TRUE(wait_until([&] { return own_loop_ended.load(); }));
  thread.join();
  EXPECT_EQ(window(), nullptr);
  EXPECT_TRUE(owner_enabled_after);
}

TEST_F(SharedFoldersWindow, RendersInBothLanguages) {
  ASSERT_TRUE(add_shared_root((dir / "Photos").string()));
  const fs::path shots = fs::path(MW_BINARY_DIR) / "ui-shots";
  fs::create_directories(shots);
  for (const bool chinese : {false, true}) {
    open(chinese);
    EXPECT_TRUE(t::render_window_png(window(), (shots / (chinese ? "shared-folders-zh.png" : "shared-folders-en.png")).string()));
    ASSERT_TRUE(t::click(control(kSharedClose)));
    ASSERT_TRUE(wait_until([&] { return modal_returned.load(); }));
    (void)win::post_message(owner, kQuitTray, 0, 0);
    thread.join();
    modal_returned = false;
    own_loop_ended = false;
  }
}

}  // namespace
}  // namespace mw::app
