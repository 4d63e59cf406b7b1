#include "mw/win/windowing.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "mw/win/message_box.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

using namespace std::chrono_literals;

struct Seen {
  std::thread::id thread;
  UINT message;
  WPARAM w_param;
};
std::vector<Seen> g_seen;
std::mutex g_seen_mutex;

LRESULT recording_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  {
    std::lock_guard lock(g_seen_mutex);
    g_seen.push_back({std::this_thread::get_id(), message, w_param});
  }
  if (message == wm_destroy) post_quit_message(7);
  return def_window_proc(window, message, w_param, l_param);
}

HWND make_window(const char16_t* cls = u"TestClass") {
  WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = recording_proc;
  wc.lpszClassName = cls;
  (void)register_class_ex(&wc);
  return create_window_ex(0, cls, u"t", 0, 0, 0, 0, 0, nullptr, nullptr, get_module_handle(nullptr), nullptr);
}

class Windowing : public ::testing::Test {
 protected:
  void SetUp() override {
    std::lock_guard lock(g_seen_mutex);
    g_seen.clear();
  }
  testing::SimulatedMachine machine_;
};

TEST_F(Windowing, PostsFromAnyThreadRunOnTheWindowsThreadUntilQuit) {
  std::atomic<HWND> window{nullptr};
  std::thread::id owner;
  int exit_code = -1;
  std::thread ui([&] {
    owner = std::this_thread::get_id();
    window = make_window();
    MSG msg{};
    while (get_message(&msg, nullptr, 0, 0) > 0) {
      if (msg.message == wm_app + 2) (void)destroy_window(msg.hwnd);
      (void)dispatch_message(&msg);
    }
    exit_code = static_cast<int>(msg.wParam);
  });
  while (!window) std::this_thread::sleep_for(1ms);
  EXPECT_TRUE(post_message(window, wm_app + 1, 42, 0));
  EXPECT_TRUE(post_message(window, wm_app + 2, 0, 0));
  ui.join();
  EXPECT_EQ(exit_code, 7);
  std::lock_guard lock(g_seen_mutex);
  ASSERT_EQ(g_seen.size(), 3u);  // WM_CREATE, the post, WM_DESTROY
  EXPECT_EQ(g_seen[0].message, wm_create);
  EXPECT_EQ(g_seen[1].message, wm_app + 1);
  EXPECT_EQ(g_seen[1].w_param, 42u);
  EXPECT_EQ(g_seen[2].message, wm_destroy);
  for (const auto& s : g_seen) EXPECT_EQ(s.thread, owner);
  // Gone with its thread: a post fails.
  EXPECT_FALSE(post_message(window, wm_app + 1, 0, 0));
  EXPECT_EQ(get_last_error(), error_invalid_window_handle);
  EXPECT_EQ(testing::live_counts().windows, 0u);
}

TEST_F(Windowing, ClassesUserDataAndRegisteredMessages) {
  HWND window = make_window();
  ASSERT_NE(window, nullptr);
  WNDCLASSEXW again{};
  again.cbSize = sizeof(again);
  again.lpfnWndProc = recording_proc;
  again.lpszClassName = u"TestClass";
  EXPECT_EQ(register_class_ex(&again), 0);
  EXPECT_EQ(get_last_error(), error_class_already_exists);
  EXPECT_EQ(create_window_ex(0, u"Nope", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr), nullptr);

  EXPECT_EQ(set_window_long_ptr(window, gwlp_userdata, 1234), 0);
  EXPECT_EQ(get_window_long_ptr(window, gwlp_userdata), 1234);
  const UINT taskbar = register_window_message(u"TaskbarCreated");
  EXPECT_GE(taskbar, 0xC000u);
  EXPECT_EQ(register_window_message(u"TaskbarCreated"), taskbar);
  EXPECT_NE(register_window_message(u"Other"), taskbar);
  EXPECT_EQ(find_window(u"TestClass", nullptr), window);
  EXPECT_TRUE(destroy_window(window));
  EXPECT_FALSE(destroy_window(window));
}

TEST_F(Windowing, NotificationAreaAddModifyDelete) {
  HWND window = make_window();
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = window;
  d.uID = 1;
  d.uFlags = nif_message | nif_tip;
  d.uCallbackMessage = wm_app + 1;
  std::u16string tip = u"Myrtlewave";
  std::copy(tip.begin(), tip.end(), d.szTip);
  EXPECT_TRUE(shell_notify_icon(nim_add, &d));
  EXPECT_FALSE(shell_notify_icon(nim_add, &d));  // already there
  d.uFlags = nif_info;
  std::u16string title = u"Recording saved";
  std::copy(title.begin(), title.end(), d.szInfoTitle);
  EXPECT_TRUE(shell_notify_icon(nim_modify, &d));
  ASSERT_EQ(testing::notify_icons().size(), 1u);
  EXPECT_EQ(testing::notify_icons()[0].tip, u"Myrtlewave");
  ASSERT_EQ(testing::balloons().size(), 1u);
  EXPECT_EQ(testing::balloons()[0].title, u"Recording saved");
  EXPECT_TRUE(shell_notify_icon(nim_delete, &d));
  EXPECT_FALSE(shell_notify_icon(nim_modify, &d));
  EXPECT_TRUE(testing::notify_icons().empty());
  NOTIFYICONDATAW short_record = d;
  short_record.cbSize = 956;
  EXPECT_FALSE(shell_notify_icon(nim_add, &short_record));
}

TEST_F(Windowing, MenuStaysOpenUntilTheScriptAnswersAndDispatchesMeanwhile) {
  std::atomic<int> chosen{-1};
  std::atomic<HWND> window{nullptr};
  std::thread ui([&] {
    window = make_window();
    HMENU popup = create_popup_menu();
    HMENU sub = create_popup_menu();
    (void)append_menu(sub, mf_grayed, 0, u"row");
    (void)append_menu(popup, mf_string | mf_checked, 100, u"Camera");
    (void)append_menu(popup, mf_separator, 0, nullptr);
    (void)append_menu(popup, mf_popup, reinterpret_cast<UINT_PTR>(sub), u"Details");
    chosen = track_popup_menu(popup, tpm_returncmd, 0, 0, 0, window, nullptr);
    EXPECT_TRUE(destroy_menu(popup));
    EXPECT_TRUE(destroy_window(window));
  });
  const auto menu = testing::wait_for_menu(5s);
  ASSERT_TRUE(menu);
  ASSERT_EQ(menu->size(), 3u);
  EXPECT_EQ((*menu)[0], (testing::MenuItemView{mf_checked, 100, u"Camera", {}}));
  EXPECT_EQ((*menu)[1].flags, mf_separator);
  EXPECT_EQ((*menu)[2].children, (std::vector<testing::MenuItemView>{{mf_grayed, 0, u"row", {}}}));
  // The window's thread still handles posted messages while the menu is open.
  EXPECT_TRUE(post_message(window, wm_app + 5, 0, 0));
  for (int i = 0; i < 500; ++i) {
    {
      std::lock_guard lock(g_seen_mutex);
      if (g_seen.size() >= 2) break;
    }
    std::this_thread::sleep_for(2ms);
  }
  EXPECT_EQ(chosen.load(), -1);
  EXPECT_TRUE(testing::choose_menu_item(100));
  ui.join();
  EXPECT_EQ(chosen.load(), 100);
  {
    std::lock_guard lock(g_seen_mutex);
    ASSERT_GE(g_seen.size(), 2u);
    EXPECT_EQ(g_seen[1].message, wm_app + 5);
  }
  EXPECT_EQ(testing::live_counts(), (testing::LiveCounts{0, 0, 0, 0}));
}

TEST_F(Windowing, ModalMessageBoxWaitsForItsAnswer) {
  testing::set_message_boxes_modal(true);
  std::atomic<int> answer{-1};
  std::thread ui([&] { answer = message_box(nullptr, u"connected", u"Myrtlewave", mb_ok | mb_iconinformation); });
  const auto box = testing::wait_for_message_box(5s);
  ASSERT_TRUE(box);
  EXPECT_EQ(box->caption, u"Myrtlewave");
  EXPECT_EQ(box->type, mb_ok | mb_iconinformation);
  EXPECT_EQ(answer.load(), -1);
  EXPECT_TRUE(testing::answer_message_box(idok));
  ui.join();
  EXPECT_EQ(answer.load(), idok);
  EXPECT_FALSE(testing::answer_message_box(idok));
}

TEST_F(Windowing, UiLanguageFromTheVariableOrTheLocale) {
  struct Case {
    const char* variable;
    const char* lang;
    LANGID expected;
  };
  const Case cases[] = {
      {nullptr, "zh_CN.UTF-8", 0x0804}, {nullptr, "zh_TW.UTF-8", 0x0404}, {nullptr, "zh_HK", 0x0C04},
      {nullptr, "de_DE.UTF-8", 0x0409}, {nullptr, "zh_SG", 0x0409},       {"0804", "en_US.UTF-8", 0x0804},
      {"bogus", "zh_CN", 0x0804},
  };
  for (const auto& c : cases) {
    testing::set_environment_override("LC_ALL", std::nullopt);
    testing::set_environment_override("LC_MESSAGES", std::nullopt);
    testing::set_environment_override("LANG", c.lang);
    testing::set_environment_override("MW_WIN_UI_LANGUAGE",
                                      c.variable ? std::optional<std::string>(c.variable) : std::nullopt);
    EXPECT_EQ(get_user_default_ui_language(), c.expected) << c.lang;
  }
}

// Without the rule, the Windows faces fall back to the default sans face, which has no CJK:
// Chinese menus would mix two faces or draw boxes.
TEST(Fonts, TheWindowsFacesRenderInOneLatinAndCjkFace) {
  for (const char* face : {"Segoe UI 10", "Segoe UI Variable Text Bold 20"})
    EXPECT_EQ(testing::font_family_for(face), "Noto Sans CJK SC") << face;
  EXPECT_NE(testing::font_family_for("DejaVu Sans 10"), "Noto Sans CJK SC");
}

}  // namespace
}  // namespace mw::win

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <filesystem>

#include "mw/win/desktop_control.hpp"

namespace mw::win {
namespace {

TEST(DesktopControl, RequestReader) {
  struct Case {
    const char* line;
    bool ok;
  };
  const Case cases[] = {
      {R"({"op":"icons"})", true},         {R"({"op":"click","mouse":"right"})", true},
      {R"({"op":"menu","wait_ms":500})", true}, {R"({"op":"choose","id":117})", true},
      {R"({"op":"answer","button":1})", true},  {R"({"op":"box"})", true},
      {"", false},                              {"[]", false},
      {R"({"op":"click"})", false},             {R"({"op":"choose","id":70000})", false},
      {R"({"op":"menu","wait_ms":-1})", false}, {R"({"op":"answer","button":"1"})", false},
      {R"({"op":"format-disk"})", false},       {R"({"op":"icons")", false},
      {R"({"op":"render","what":"menu","path":"/tmp/m.png"})", true},
      {R"({"op":"render","what":"desktop","path":"/tmp/m.png"})", false},
      {R"({"op":"render","what":"box","path":""})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_desktop_request(c.line).has_value(), c.ok) << c.line;
}

TEST(DesktopControl, ServesTheSocketForThisProcesssWindows) {
  testing::SimulatedMachine machine;
  const auto path = std::filesystem::temp_directory_path() / ("mw-desk-" + std::to_string(::getpid()) + ".sock");
  testing::set_environment_override("MW_WIN_DESKTOP_SOCKET", path.string());
  HWND window = make_window(u"ControlledClass");
  ASSERT_NE(window, nullptr);
  struct stat st{};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::strcpy(address.sun_path, path.c_str());
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)), 0);
  const std::string requests = "{\"op\":\"icons\"}\n{\"op\":\"click\",\"mouse\":\"left\"}\n{\"op\":\"nope\"}\n";
  ASSERT_EQ(::write(fd, requests.data(), requests.size()), static_cast<ssize_t>(requests.size()));
  std::string replies;
  char c;
  while (std::count(replies.begin(), replies.end(), '\n') < 3 && ::read(fd, &c, 1) == 1) replies += c;
  ::close(fd);
  EXPECT_EQ(replies,
            "{\"ok\":true,\"result\":[]}\n"
            "{\"error\":\"no icon in the notification area\",\"ok\":false}\n"
            "{\"error\":\"unknown op nope\",\"ok\":false}\n");
  EXPECT_TRUE(destroy_window(window));
  std::filesystem::remove(path);
}

}  // namespace
}  // namespace mw::win
