#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "mw/win/controls.hpp"
#include "mw/win/display.hpp"
#include "mw/win/windowing.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

constexpr const char16_t* kClass = u"MwWin32TestWindow";

struct Seen {
  std::vector<UINT> messages;
  std::vector<std::pair<WPARAM, LPARAM>> parameters;
};

LRESULT recording_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  if (auto* seen = reinterpret_cast<Seen*>(get_window_long_ptr(window, gwlp_userdata))) {
    seen->messages.push_back(message);
    seen->parameters.emplace_back(w_param, l_param);
  }
  return def_window_proc(window, message, w_param, l_param);
}

void register_test_class() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = recording_proc;
    wc.hInstance = get_module_handle(nullptr);
    wc.hCursor = load_cursor(nullptr, idc_arrow);
    wc.lpszClassName = kClass;
    return register_class_ex(&wc);
  }();
  ASSERT_NE(atom, 0);
}

// A hidden popup (no frame, so its client area is its whole size) of the test class.
HWND hidden_window(int width, int height, const char16_t* title = u"") {
  return create_window_ex(0, kClass, title, ws_popup, 10, 20, width, height, nullptr, nullptr, nullptr, nullptr);
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(test::use_test_desktop());
    register_test_class();
  }
};

TEST_F(Windows, AHiddenWindowKeepsItsTextAndGeometryAndGoesWhenDestroyed) {
  const HWND window = hidden_window(200, 120);
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(is_window(window));
  EXPECT_FALSE(is_window_visible(window));
  EXPECT_FALSE(is_iconic(window));

  // The same class again is refused; its windows are not touched.
  WNDCLASSEXW again{};
  again.cbSize = sizeof again;
  again.lpfnWndProc = recording_proc;
  again.lpszClassName = kClass;
  EXPECT_EQ(register_class_ex(&again), 0);
  EXPECT_EQ(get_last_error(), error_class_already_exists);

  // Text outside ASCII and the Basic Multilingual Plane goes through unchanged.
  const std::u16string title = u"Myrtle 桃 \U0001F338";
  ASSERT_TRUE(set_window_text(window, title.c_str()));
  EXPECT_EQ(get_window_text_length(window), static_cast<int>(title.size()));
  char16_t buffer[64]{};
  EXPECT_EQ(get_window_text(window, buffer, 64), static_cast<int>(title.size()));
  EXPECT_EQ(std::u16string(buffer), title);
  char16_t short_buffer[4]{};
  EXPECT_EQ(get_window_text(window, short_buffer, 4), 3);
  EXPECT_EQ(std::u16string(short_buffer), u"Myr");
  EXPECT_EQ(find_window(kClass, title.c_str()), window);
  EXPECT_EQ(find_window(kClass, u"no such title"), nullptr);

  RECT client{};
  ASSERT_TRUE(get_client_rect(window, &client));
  EXPECT_EQ(client.left, 0);
  EXPECT_EQ(client.right, 200);
  EXPECT_EQ(client.bottom, 120);
  RECT outer{};
  ASSERT_TRUE(get_window_rect(window, &outer));
  EXPECT_EQ(outer.left, 10);
  EXPECT_EQ(outer.top, 20);
  EXPECT_EQ(outer.right - outer.left, 200);

  DWORD process = 0;
  EXPECT_EQ(get_window_thread_process_id(window, &process), get_current_thread_id());
  EXPECT_EQ(process, get_current_process_id());

  // The window is among the top-level windows; a callback that stops ends the walk.
  struct Walk {
    HWND wanted;
    bool found = false;
  } walk{window};
  EXPECT_FALSE(enum_windows(
      [](HWND w, LPARAM p) {
        auto* walk = reinterpret_cast<Walk*>(p);
        walk->found = w == walk->wanted;
        return !walk->found;
      },
      reinterpret_cast<LPARAM>(&walk)));
  EXPECT_TRUE(walk.found);

  Seen seen;
  set_window_long_ptr(window, gwlp_userdata, reinterpret_cast<LONG_PTR>(&seen));
  ASSERT_TRUE(destroy_window(window));
  EXPECT_EQ(std::count(seen.messages.begin(), seen.messages.end(), wm_destroy), 1);
  EXPECT_FALSE(is_window(window));
  EXPECT_FALSE(post_message(window, wm_app, 0, 0));
  EXPECT_EQ(get_last_error(), error_invalid_window_handle);
}

TEST_F(Windows, PostedMessagesAndTimersArePumpedToTheProcedure) {
  const HWND window = hidden_window(50, 50);
  ASSERT_NE(window, nullptr);
  Seen seen;
  set_window_long_ptr(window, gwlp_userdata, reinterpret_cast<LONG_PTR>(&seen));

  // A registered message has one id per name, in the range kept for them.
  const UINT custom = register_window_message(u"MwWin32TestMessage");
  EXPECT_GE(custom, 0xC000u);
  EXPECT_EQ(register_window_message(u"MwWin32TestMessage"), custom);
  EXPECT_NE(register_window_message(u"MwWin32OtherMessage"), custom);

  ASSERT_TRUE(post_message(window, custom, 7, -8));
  ASSERT_EQ(set_timer(window, 42, 10, nullptr), 42u);
  bool posted = false, timer = false;
  MSG message{};
  while (!(posted && timer)) {
    ASSERT_EQ(get_message(&message, nullptr, 0, 0), 1);
    translate_message(&message);
    dispatch_message(&message);
    if (message.message == custom) posted = true;
    if (message.message == wm_timer && message.wParam == 42) timer = true;
  }
  EXPECT_TRUE(kill_timer(window, 42));
  EXPECT_FALSE(kill_timer(window, 42));
  const auto at = std::find(seen.messages.begin(), seen.messages.end(), custom);
  ASSERT_NE(at, seen.messages.end());
  EXPECT_EQ(seen.parameters[at - seen.messages.begin()], (std::pair<WPARAM, LPARAM>{7, -8}));
  EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), wm_timer), seen.messages.end());

  // A message sent runs the procedure at once and brings its answer back.
  seen.messages.clear();
  EXPECT_EQ(send_message(window, wm_app + 1, 0, 0), 0);
  EXPECT_EQ(seen.messages, std::vector<UINT>{wm_app + 1});

  // The quit request ends the loop with its exit code.
  post_quit_message(5);
  ASSERT_EQ(get_message(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, wm_quit);
  EXPECT_EQ(message.wParam, 5u);
  destroy_window(window);
}

TEST_F(Windows, ChildControlsAnswerAsDialogItems) {
  const HWND parent = hidden_window(300, 200);
  ASSERT_NE(parent, nullptr);
  const HWND button = create_window_ex(0, u"BUTTON", u"OK", ws_child | ws_visible | bs_pushbutton, 10, 10, 80, 24,
                                       parent, reinterpret_cast<HMENU>(7), nullptr, nullptr);
  const HWND list = create_window_ex(0, u"LISTBOX", u"", ws_child | ws_visible | lbs_notify, 10, 40, 200, 100,
                                     parent, reinterpret_cast<HMENU>(8), nullptr, nullptr);
  ASSERT_NE(button, nullptr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(get_dlg_item(parent, 7), button);
  EXPECT_EQ(get_dlg_item(parent, 9), nullptr);
  EXPECT_EQ(get_dlg_ctrl_id(list), 8);
  EXPECT_EQ(get_parent(button), parent);

  // EnableWindow answers whether the window was disabled before.
  EXPECT_FALSE(enable_window(button, false));
  EXPECT_FALSE(is_window_enabled(button));
  EXPECT_TRUE(enable_window(button, true));

  // Texts handed over in a message's parameter are the layer's UTF-16.
  EXPECT_EQ(send_message(list, lb_addstring, 0, reinterpret_cast<LPARAM>(u"第一")), 0);
  EXPECT_EQ(send_message(list, lb_addstring, 0, reinterpret_cast<LPARAM>(u"second")), 1);
  EXPECT_EQ(send_message(list, lb_getcount, 0, 0), 2);
  char16_t line[16]{};
  EXPECT_EQ(send_message(list, lb_gettext, 0, reinterpret_cast<LPARAM>(line)), 2);
  EXPECT_EQ(std::u16string(line), u"第一");

  EXPECT_TRUE(invalidate_rect(parent, nullptr, true));
  EXPECT_TRUE(redraw_window(parent, nullptr, nullptr, rdw_invalidate | rdw_allchildren | rdw_updatenow));
  // The dialog takes (and dispatches) its own windows' messages and leaves others to the caller.
  Seen seen;
  set_window_long_ptr(parent, gwlp_userdata, reinterpret_cast<LONG_PTR>(&seen));
  const HWND other = hidden_window(10, 10);
  MSG message{other, wm_app, 0, 0, 0, {}};
  EXPECT_FALSE(is_dialog_message(parent, &message));
  message.hwnd = parent;
  EXPECT_TRUE(is_dialog_message(parent, &message));
  EXPECT_NE(std::find(seen.messages.begin(), seen.messages.end(), wm_app), seen.messages.end());
  destroy_window(other);
  EXPECT_TRUE(destroy_window(parent));
  EXPECT_FALSE(is_window(button));  // children go with their parent
}

TEST(Menus, APopupMenuHoldsItsItemsAndSubmenu) {
  const HMENU menu = create_popup_menu();
  const HMENU sub = create_popup_menu();
  ASSERT_NE(menu, nullptr);
  ASSERT_NE(sub, nullptr);
  EXPECT_TRUE(append_menu(sub, mf_string | mf_checked, 11, u"Inner"));
  EXPECT_TRUE(append_menu(menu, mf_string, 10, u"打开 Myrtlewave"));
  EXPECT_TRUE(append_menu(menu, mf_separator, 0, nullptr));
  EXPECT_TRUE(append_menu(menu, mf_popup, reinterpret_cast<UINT_PTR>(sub), u"More"));
  EXPECT_TRUE(append_menu(menu, mf_string | mf_grayed, 12, u"Off"));
  EXPECT_EQ(::GetMenuItemCount(menu), 4);
  wchar_t text[32]{};
  EXPECT_EQ(::GetMenuStringW(menu, 10, text, 32, MF_BYCOMMAND), 13);
  EXPECT_EQ(std::wstring(text), L"打开 Myrtlewave");
  EXPECT_EQ(::GetSubMenu(menu, 2), sub);
  EXPECT_EQ(::GetMenuState(menu, 12, MF_BYCOMMAND) & MF_GRAYED, static_cast<UINT>(MF_GRAYED));
  EXPECT_EQ(::GetMenuState(sub, 11, MF_BYCOMMAND) & MF_CHECKED, static_cast<UINT>(MF_CHECKED));

  EXPECT_TRUE(destroy_menu(menu));  // and its submenu with it
  EXPECT_FALSE(destroy_menu(sub));
}

TEST(Monitors, EveryMonitorIsVisitedAndOneIsPrimary) {
  ASSERT_TRUE(test::use_test_desktop());
  std::vector<HMONITOR> monitors;
  ASSERT_TRUE(enum_display_monitors(
      nullptr, nullptr,
      [](HMONITOR monitor, void*, RECT*, LPARAM data) {
        reinterpret_cast<std::vector<HMONITOR>*>(data)->push_back(monitor);
        return true;
      },
      reinterpret_cast<LPARAM>(&monitors)));
  ASSERT_FALSE(monitors.empty());
  int primary = 0;
  for (HMONITOR monitor : monitors) {
    MONITORINFO info{};
    info.cbSize = sizeof info;
    ASSERT_TRUE(get_monitor_info(monitor, &info));
    EXPECT_GT(info.rcMonitor.right, info.rcMonitor.left);
    if (info.dwFlags & monitorinfof_primary) ++primary;
  }
  EXPECT_EQ(primary, 1);
  EXPECT_GE(get_system_metrics(sm_cxvirtualscreen), get_system_metrics(sm_cxscreen));

  // A callback that stops the walk is no failure of the call.
  int visits = 0;
  EXPECT_TRUE(enum_display_monitors(
      nullptr, nullptr,
      [](HMONITOR, void*, RECT*, LPARAM data) {
        ++*reinterpret_cast<int*>(data);
        return false;
      },
      reinterpret_cast<LPARAM>(&visits)));
  EXPECT_EQ(visits, 1);

  POINT cursor{};
  EXPECT_TRUE(get_cursor_pos(&cursor));
}

}  // namespace
}  // namespace mw::win
