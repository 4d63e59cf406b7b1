#include "mw/win/controls.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "mw/win/desktop_control.hpp"
#include "mw/win/paint.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

constexpr COLORREF kBackground = 0x1b1515;
constexpr COLORREF kAccent = 0xffa840;
constexpr COLORREF kText = 0xffffff;

std::vector<std::pair<UINT, WPARAM>> g_messages;

// A window in the style of the program's: statics coloured by WM_CTLCOLORSTATIC, an owner-drawn
// button painted with a pen, a brush and centred text.
LRESULT test_proc(HWND window, UINT message, WPARAM w_param, LPARAM l_param) {
  switch (message) {
    case wm_create: {
      RECT client{};
      EXPECT_TRUE(get_client_rect(window, &client));
      g_messages.push_back({wm_create, static_cast<WPARAM>(client.right)});
      HWND title = create_window_ex(0, u"STATIC", u"Title", ws_child | ws_visible, 24, 24, client.right - 48, 30,
                                    window, reinterpret_cast<HMENU>(5), nullptr, nullptr);
      (void)send_message(title, wm_setfont,
                         reinterpret_cast<WPARAM>(create_font(-20, 0, 0, 0, 600, 0, 0, 0, default_charset, 0, 0,
                                                              cleartype_quality, 0, u"Segoe UI Variable Text")),
                         1);
      (void)create_window_ex(0, u"BUTTON", u"Next", ws_child | ws_visible | bs_ownerdraw, 10, 100, 126, 136, window,
                             reinterpret_cast<HMENU>(1), nullptr, nullptr);
      (void)create_window_ex(0, u"BUTTON", u"Back", ws_child | ws_visible | ws_disabled | bs_ownerdraw, 150, 100, 116,
                             36, window, reinterpret_cast<HMENU>(2), nullptr, nullptr);
      (void)create_window_ex(0, u"LISTBOX", u"", ws_child | ws_visible | lbs_notify, 10, 150, 200, 60, window,
                             reinterpret_cast<HMENU>(12), nullptr, nullptr);
      (void)create_window_ex(0, u"EDIT", u"", ws_child | ws_visible | ws_border, 10, 220, 200, 26, window,
                             reinterpret_cast<HMENU>(13), nullptr, nullptr);
      return 0;
    }
    case wm_ctlcolorstatic: {
      const HDC dc = reinterpret_cast<HDC>(w_param);
      (void)set_text_color(dc, kText);
      (void)set_bk_mode(dc, transparent);
      return reinterpret_cast<LRESULT>(get_stock_object(null_brush));
    }
    case wm_drawitem: {
      auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(l_param);
      const bool disabled = item->itemState & ods_disabled;
      HPEN pen = create_pen(ps_solid, 1, disabled ? 0x32322a : kAccent);
      HBRUSH brush = create_solid_brush(disabled ? 0x32322a : kAccent);
      HGDIOBJ old_pen = select_object(item->hDC, pen);
      HGDIOBJ old_brush = select_object(item->hDC, brush);
      (void)round_rect(item->hDC, item->rcItem.left, item->rcItem.top, item->rcItem.right, item->rcItem.bottom, 8, 8);
      (void)select_object(item->hDC, old_pen);
      (void)select_object(item->hDC, old_brush);
      EXPECT_TRUE(delete_object(pen));
      char16_t text[129]{};
      (void)get_window_text(item->hwndItem, text, 129);
      (void)set_bk_mode(item->hDC, transparent);
      (void)set_text_color(item->hDC, 0x0c0808);
      RECT r = item->rcItem;
      if (item->itemState & ods_selected) r.top += 1;
      (void)draw_text(item->hDC, text, -1, &r, dt_center | dt_vcenter | dt_singleline);
      return 1;
    }
    case wm_command:
    case wm_timer:
      g_messages.push_back({message, w_param});
      return 0;
    default:
      return def_window_proc(window, message, w_param, l_param);
  }
}

class Controls : public ::testing::Test {
 protected:
  void SetUp() override {
    g_messages.clear();
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = test_proc;
    wc.lpszClassName = u"ControlsTest";
    wc.hbrBackground = create_solid_brush(kBackground);
    ASSERT_NE(register_class_ex(&wc), 0);
    window_ = create_window_ex(0, u"ControlsTest", u"Myrtlewave — Test", ws_caption | ws_sysmenu, cw_usedefault,
                               cw_usedefault, 420, 320, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  testing::SimulatedMachine machine_;
  HWND window_ = nullptr;
};

TEST_F(Controls, CaptionedFrameGivesTheClientAndChildrenKeepTheirPlaceIdAndFont) {
  ASSERT_FALSE(g_messages.empty());
  EXPECT_EQ(g_messages.front().second, 404u);  // the client width WM_CREATE saw
  RECT client{};
  ASSERT_TRUE(get_client_rect(window_, &client));
  EXPECT_EQ(client.right, 404);
  EXPECT_EQ(client.bottom, 320 - 31 - 8);

  const auto controls = testing::controls_of(window_);
  ASSERT_EQ(controls.size(), 5u);
  EXPECT_EQ(controls[0].id, 5);
  EXPECT_EQ(controls[0].class_name, u"STATIC");
  EXPECT_EQ(controls[0].rect.right - controls[0].rect.left, 356);
  ASSERT_TRUE(controls[0].font);
  EXPECT_EQ(*controls[0].font, (testing::FontView{u"Segoe UI Variable Text", -20, 600}));
  EXPECT_FALSE(controls[1].font);  // no WM_SETFONT: the control's default
  EXPECT_FALSE(controls[2].enabled);

  EXPECT_EQ(get_dlg_item(window_, 1), controls[1].handle);
  EXPECT_EQ(get_dlg_item(window_, 99), nullptr);
  EXPECT_EQ(get_dlg_ctrl_id(controls[1].handle), 1);
  EXPECT_EQ(get_parent(controls[1].handle), window_);

  // Texts through the calls and the messages alike.
  EXPECT_TRUE(set_window_text(controls[0].handle, u"Other"));
  char16_t buffer[16]{};
  EXPECT_EQ(send_message(controls[0].handle, wm_gettext, 16, reinterpret_cast<LPARAM>(buffer)), 5);
  EXPECT_EQ(std::u16string(buffer), u"Other");
  EXPECT_EQ(get_window_text_length(window_), 17);

  // A top-level window is found by class; a control is not.
  EXPECT_EQ(find_window(u"ControlsTest", nullptr), window_);
  EXPECT_EQ(find_window(u"STATIC", nullptr), nullptr);

  // Destroying the window takes its controls with it.
  ASSERT_TRUE(destroy_window(window_));
  EXPECT_TRUE(testing::controls_of(window_).empty());
  EXPECT_EQ(testing::live_counts().windows, 0u);
}

TEST_F(Controls, ListAndEditKeepTheirStateAndTheScriptDrivesThem) {
  HWND list = get_dlg_item(window_, 12);
  EXPECT_EQ(send_message(list, lb_addstring, 0, reinterpret_cast<LPARAM>(u"C:\\one")), 0);
  EXPECT_EQ(send_message(list, lb_addstring, 0, reinterpret_cast<LPARAM>(u"D:\\two")), 1);
  EXPECT_EQ(send_message(list, lb_getcursel, 0, 0), lb_err);
  EXPECT_EQ(send_message(list, lb_gettextlen, 1, 0), 6);
  EXPECT_TRUE(testing::select_line(list, 1));
  EXPECT_FALSE(testing::select_line(list, 2));
  char16_t line[16]{};
  EXPECT_EQ(send_message(list, lb_gettext, static_cast<WPARAM>(send_message(list, lb_getcursel, 0, 0)),
                         reinterpret_cast<LPARAM>(line)),
            6);
  EXPECT_EQ(std::u16string(line), u"D:\\two");

  EXPECT_TRUE(testing::type_text(get_dlg_item(window_, 13), u" Teams "));
  char16_t typed[16]{};
  EXPECT_EQ(get_window_text(get_dlg_item(window_, 13), typed, 16), 7);

  // A disabled button cannot be clicked; an enabled one tells its parent.
  EXPECT_FALSE(testing::click(get_dlg_item(window_, 2)));
  EXPECT_TRUE(testing::click(get_dlg_item(window_, 1)));
  g_messages.clear();
  EXPECT_EQ(testing::dispatch_pending(), 3u);
  const std::vector<std::pair<UINT, WPARAM>> expected{{wm_command, makewparam(12, lbn_selchange)},
                                                      {wm_command, makewparam(13, en_change)},
                                                      {wm_command, makewparam(1, bn_clicked)}};
  EXPECT_EQ(g_messages, expected);

  EXPECT_TRUE(enable_window(get_dlg_item(window_, 2), true));  // it was disabled
  EXPECT_TRUE(is_window_enabled(get_dlg_item(window_, 2)));
}

TEST_F(Controls, PaintLogRecordsBackgroundStaticsAndTheOwnerDrawnButtonInEachState) {
  const auto painted = testing::paint_window(window_);
  ASSERT_TRUE(painted);
  ASSERT_EQ(painted->background.size(), 1u);
  EXPECT_EQ(painted->background[0].op, "fill_rect");
  EXPECT_EQ(painted->background[0].fill, kBackground);

  const auto& title = painted->controls.at(5);
  ASSERT_EQ(title.size(), 2u);  // the null brush's fill, then the text
  EXPECT_TRUE(title[0].fill_null);
  EXPECT_EQ(title[1].op, "draw_text");
  EXPECT_EQ(title[1].text, u"Title");
  EXPECT_EQ(title[1].text_colour, kText);
  EXPECT_EQ(title[1].font, (testing::FontView{u"Segoe UI Variable Text", -20, 600}));

  const auto& next = painted->controls.at(1);
  ASSERT_EQ(next.size(), 2u);
  EXPECT_EQ(next[0].op, "round_rect");
  EXPECT_EQ(next[0].fill, kAccent);
  EXPECT_EQ(next[0].outline, kAccent);
  EXPECT_EQ(next[0].ellipse_w, 8);
  EXPECT_EQ(next[1].text, u"Next");
  EXPECT_EQ(next[1].font, testing::default_control_font());
  EXPECT_EQ(next[1].rect.top, 0);
  EXPECT_EQ(painted->controls.at(2)[0].fill, 0x32322au);  // disabled

  // Held down, the text drops by a pixel.
  ASSERT_TRUE(testing::set_pressed(get_dlg_item(window_, 1), true));
  EXPECT_EQ(testing::paint_window(window_)->controls.at(1)[1].rect.top, 1);

  const auto png = std::filesystem::temp_directory_path() / "mw-controls-test.png";
  ASSERT_TRUE(testing::render_window_png(window_, png.string()));
  std::ifstream in(png, std::ios::binary);
  char magic[4]{};
  in.read(magic, 4);
  EXPECT_EQ(std::string(magic + 1, 3), "PNG");
  std::filesystem::remove(png);
}

TEST_F(Controls, TimersFireOnTheSteppedClockAndGoWithTheirWindow) {
  testing::use_virtual_clock(133'000'000'000'000'000ull);
  ASSERT_EQ(set_timer(window_, 1, 200, nullptr), 1u);
  EXPECT_EQ(testing::timers(), (std::vector<testing::TimerView>{{window_, 1, 200}}));
  g_messages.clear();
  EXPECT_EQ(testing::dispatch_pending(), 0u);
  testing::advance_virtual_clock(199 * 10'000);
  EXPECT_EQ(testing::dispatch_pending(), 0u);
  testing::advance_virtual_clock(1 * 10'000);
  EXPECT_EQ(testing::dispatch_pending(), 1u);
  EXPECT_EQ(g_messages, (std::vector<std::pair<UINT, WPARAM>>{{wm_timer, 1}}));
  EXPECT_EQ(testing::dispatch_pending(), 0u);  // next due 200 ms later

  ASSERT_TRUE(destroy_window(window_));
  EXPECT_TRUE(testing::timers().empty());
  EXPECT_FALSE(kill_timer(window_, 1));
}

TEST_F(Controls, DialogMessagesTakeEnterEscapeAndTabForTheDialogOnly) {
  g_messages.clear();
  MSG enter{get_dlg_item(window_, 13), wm_keydown, vk_return, 0, 0, {0, 0}};
  EXPECT_TRUE(is_dialog_message(window_, &enter));
  MSG tab{window_, wm_keydown, vk_tab, 0, 0, {0, 0}};
  EXPECT_TRUE(is_dialog_message(window_, &tab));
  EXPECT_NE(get_focus(), nullptr);
  MSG thread_message{nullptr, wm_app, 0, 0, 0, {0, 0}};
  EXPECT_FALSE(is_dialog_message(window_, &thread_message));
  EXPECT_EQ(g_messages, (std::vector<std::pair<UINT, WPARAM>>{{wm_command, 1}}));
}

TEST_F(Controls, DwmAttributesAreRecordedPerWindow) {
  const DWORD dark = 1;
  EXPECT_EQ(dwm_set_window_attribute(window_, dwmwa_use_immersive_dark_mode, &dark, sizeof dark), 0);
  const auto attributes = testing::dwm_attributes(window_);
  ASSERT_TRUE(attributes.contains(dwmwa_use_immersive_dark_mode));
  EXPECT_EQ(attributes.at(dwmwa_use_immersive_dark_mode), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  testing::fail_call("dwm_set_window_attribute", 5, 1);
  EXPECT_NE(dwm_set_window_attribute(window_, dwmwa_window_corner_preference, &dark, sizeof dark), 0);
  EXPECT_NE(dwm_set_window_attribute(nullptr, dwmwa_window_corner_preference, &dark, sizeof dark), 0);
}

TEST_F(Controls, TheScriptSocketReadsAndDrivesTheWindowByItsClass) {
  auto ask = [](const std::string& line) { return nlohmann::json::parse(answer_desktop_request(line)); };
  const auto controls = ask(R"({"op":"controls","class":"ControlsTest"})");
  ASSERT_TRUE(controls["ok"].get<bool>()) << controls.dump();
  ASSERT_EQ(controls["result"].size(), 5u);
  EXPECT_EQ(controls["result"][1]["id"], 1);
  EXPECT_EQ(controls["result"][1]["text"], "Next");
  EXPECT_EQ(controls["result"][2]["enabled"], false);
  EXPECT_EQ(controls["result"][0]["rect"], nlohmann::json({24, 24, 380, 54}));

  (void)send_message(get_dlg_item(window_, 12), lb_addstring, 0, reinterpret_cast<LPARAM>(u"one"));
  struct Case {
    const char* request;
    bool ok;
  };
  for (const Case& c : std::vector<Case>{
           {R"({"op":"click","class":"ControlsTest","id":1})", true},
           {R"({"op":"click","class":"ControlsTest","id":2})", false},  // disabled
           {R"({"op":"click","class":"ControlsTest","id":12})", false},  // not a button
           {R"({"op":"click","class":"Nothing","id":1})", false},
           {R"({"op":"type","class":"ControlsTest","id":13,"text":"1280 720 30"})", true},
           {R"({"op":"select","class":"ControlsTest","id":12,"line":0})", true},
           {R"({"op":"select","class":"ControlsTest","id":12,"line":1})", false},
           {R"({"op":"press","class":"ControlsTest","key":"escape"})", true},
           {R"({"op":"press","class":"ControlsTest","key":"home"})", false},
           {R"({"op":"dialog"})", true},
           {R"({"op":"pick","folders":["C:/a"]})", true},
       }) {
    SCOPED_TRACE(c.request);
    EXPECT_EQ(ask(c.request)["ok"].get<bool>(), c.ok);
  }
  EXPECT_EQ(ask(R"({"op":"pick"})")["result"], false);  // no dialog open
  g_messages.clear();
  (void)testing::dispatch_pending();
  EXPECT_EQ(g_messages.front(), (std::pair<UINT, WPARAM>{wm_command, makewparam(1, bn_clicked)}));
  char16_t typed[32]{};
  (void)get_window_text(get_dlg_item(window_, 13), typed, 32);
  EXPECT_EQ(std::u16string(typed), u"1280 720 30");

  const auto png = std::filesystem::temp_directory_path() / "mw-controls-ctl.png";
  const auto rendered = ask(R"({"op":"render","what":"window","class":"ControlsTest","path":")" + png.string() + R"("})");
  EXPECT_TRUE(rendered["ok"].get<bool>()) << rendered.dump();
  EXPECT_TRUE(std::filesystem::exists(png));
  std::filesystem::remove(png);
}

}  // namespace
}  // namespace mw::win
