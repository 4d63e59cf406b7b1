#include "features/look.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "mw/win/registry.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace t = win::testing;

constexpr std::u16string_view kPersonalize = u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize";

void store_theme_value(win::DWORD type, const std::vector<std::uint8_t>& bytes) {
  win::HKEY key{};
  ASSERT_EQ(win::reg_create_key_ex(win::hkey_current_user, kPersonalize, 0, win::key_write, &key, nullptr), win::error_success);
  ASSERT_EQ(win::reg_set_value_ex(key, u"AppsUseLightTheme", type, bytes.data(), static_cast<win::DWORD>(bytes.size())),
            win::error_success);
  (void)win::reg_close_key(key);
}

std::vector<std::uint8_t> dword(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 24)};
}

class Look : public win::test::StandInTest {};

TEST_F(Look, OnlyADwordZeroChoosesTheDarkPalette) {
  struct Case {
    const char* name;
    std::optional<std::pair<win::DWORD, std::vector<std::uint8_t>>> stored;
    Palette expected;
  };
  const std::vector<Case> cases{
      {"absent", std::nullopt, kLightPalette},
      {"1", std::pair{win::reg_dword, dword(1)}, kLightPalette},
      {"5", std::pair{win::reg_dword, dword(5)}, kLightPalette},
      {"REG_SZ \"0\"", std::pair{win::reg_sz, std::vector<std::uint8_t>{'0', 0, 0, 0}}, kLightPalette},
      {"0", std::pair{win::reg_dword, dword(0)}, kDarkPalette},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.stored) store_theme_value(c.stored->first, c.stored->second);
    EXPECT_EQ(read_theme_palette(), c.expected);
  }
  EXPECT_EQ(kDarkPalette.background, 0x1b1515u);  // #15151b as 0x00BBGGRR
  EXPECT_EQ(kLightPalette.accent, 0xff850au);
}

TEST_F(Look, WindowThemeFollowsTheSettingNowAndIgnoresRefusedAttributes) {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = win::def_window_proc;
  wc.lpszClassName = u"LookTest";
  ASSERT_NE(win::register_class_ex(&wc), 0);
  const win::HWND window = win::create_window_ex(0, u"LookTest", u"", win::ws_caption, 0, 0, 420, 300, nullptr,
                                                 nullptr, nullptr, nullptr);
  auto attribute = [&](win::DWORD a) { return t::dwm_attributes(window).at(a); };

  store_theme_value(win::reg_dword, dword(0));
  apply_window_theme(window);
  EXPECT_EQ(attribute(win::dwmwa_use_immersive_dark_mode), dword(1));
  EXPECT_EQ(attribute(win::dwmwa_window_corner_preference), dword(2));
  EXPECT_EQ(attribute(win::dwmwa_systembackdrop_type), dword(2));

  // The user switched to light: a window opened now gets the light title bar. An older system
  // refusing the first attribute still gets the others.
  store_theme_value(win::reg_dword, dword(1));
  t::fail_call("dwm_set_window_attribute", 0x57, 1);
  win::DWORD corner = 0;
  (void)win::dwm_set_window_attribute(window, win::dwmwa_window_corner_preference, &corner, sizeof corner);
  apply_window_theme(window);
  EXPECT_EQ(attribute(win::dwmwa_use_immersive_dark_mode), dword(0));
  EXPECT_EQ(attribute(win::dwmwa_window_corner_preference), dword(2));
}

TEST_F(Look, CachesHandOutOneHandlePerKey) {
  EXPECT_EQ(ui_font(14, 400), ui_font(14, 400));
  EXPECT_NE(ui_font(14, 400), ui_font(14, 500));
  EXPECT_EQ(t::font_view(ui_font(20, 600)), (t::FontView{std::u16string(kUiFace), -20, 600}));
  EXPECT_EQ(solid_brush(0x123456), solid_brush(0x123456));
  EXPECT_NE(solid_brush(0x123456), solid_brush(0x123457));
}

// The window the painter works for: buttons 1 (accent) and 2 (plain), painted through the
// layer's WM_DRAWITEM.
win::LRESULT painter_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  if (message == win::wm_drawitem && l_param != 0) {
    const auto& item = *reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param);
    paint_rounded_button(item, item.CtlID != 1);
    return 1;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

class Painter : public Look {
 protected:
  void SetUp() override {
    Look::SetUp();
    win::WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.lpfnWndProc = painter_proc;
    wc.lpszClassName = u"PainterTest";
    wc.hbrBackground = solid_brush(theme_palette().background);
    ASSERT_NE(win::register_class_ex(&wc), 0);
    window_ = win::create_window_ex(0, u"PainterTest", u"Painter", win::ws_caption | win::ws_sysmenu, 0, 0, 420, 200,
                                    nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(window_, nullptr);
  }
  t::PaintOpView op(int id, std::size_t index) {
    const auto painted = t::paint_window(window_);
    EXPECT_TRUE(painted);
    return painted->controls.at(id).at(index);
  }
  win::HWND window_ = nullptr;
};

TEST_F(Painter, FormsAndStatesPickFillOutlineAndTextAndPressedTextDropsAPixel) {
  const Palette& p = theme_palette();
  const win::HWND accent = create_button(window_, 1, "Next", {10, 10, 126, 46}, true);
  const win::HWND plain = create_button(window_, 2, "Back", {140, 10, 256, 46}, true);
  ASSERT_NE(accent, nullptr);
  ASSERT_NE(plain, nullptr);
  struct Case {
    const char* name;
    win::HWND button;
    int id;
    bool enabled, pressed;
    win::COLORREF fill, outline, text;
  };
  const std::vector<Case> cases{
      {"accent normal", accent, 1, true, false, p.accent, p.accent, p.on_accent},
      {"accent pressed", accent, 1, true, true, p.border, p.border, p.text_secondary},
      {"accent disabled", accent, 1, false, true, p.border, p.border, p.text_faint},
      {"plain normal", plain, 2, true, false, p.background, p.border, p.text},
      {"plain pressed", plain, 2, true, true, p.border, p.accent, p.text},
      {"plain disabled", plain, 2, false, false, p.background, p.border, p.text_faint},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    (void)win::enable_window(c.button, c.enabled);
    ASSERT_TRUE(t::set_pressed(c.button, c.pressed));
    const auto shape = op(c.id, 0);
    const auto text = op(c.id, 1);
    EXPECT_EQ(shape.op, "round_rect");
    EXPECT_EQ(shape.fill, c.fill);
    EXPECT_EQ(shape.outline, c.outline);
    EXPECT_EQ(shape.ellipse_w, 8);
    EXPECT_EQ(shape.rect.right, 116);
    EXPECT_EQ(text.op, "draw_text");
    EXPECT_EQ(text.text_colour, c.text);
    EXPECT_EQ(text.bk_mode, win::transparent);
    EXPECT_EQ(text.format, win::dt_center | win::dt_vcenter | win::dt_singleline);
    EXPECT_EQ(text.rect.top, c.enabled && c.pressed ? 1 : 0);
    // No font selected by the painter: the control's own (here its default).
    EXPECT_EQ(text.font, t::default_control_font());
  }
  // The pen is made and deleted per paint; the brush comes from the cache.
  const auto before = t::live_counts().gdi_objects;
  (void)t::paint_window(window_);
  EXPECT_EQ(t::live_counts().gdi_objects, before);
}

TEST_F(Painter, TextIsCutAt128UnitsAndALoneSurrogateShowsAsReplacement) {
  const win::HWND button = create_button(window_, 2, std::string(130, 'x'), {0, 0, 100, 30}, true);
  (void)win::send_message(button, win::wm_setfont, reinterpret_cast<win::WPARAM>(ui_font(14, 400)), 1);
  auto text = op(2, 1);
  EXPECT_EQ(text.text, std::u16string(128, u'x'));

  const char16_t lone[] = {u'a', 0xD800, u'b', 0};
  ASSERT_TRUE(win::set_window_text(button, lone));
  EXPECT_EQ(op(2, 1).text, u"a\uFFFDb");
}

TEST_F(Painter, ConstructorsMakeVisibleChildrenWithIdTextAndRectangle) {
  ASSERT_NE(create_static(window_, 7, "第 1 / 6 步", {24, 58, 380, 76}), nullptr);
  ASSERT_NE(create_button(window_, 4, "Install", {148, 100, 372, 136}, false), nullptr);
  const auto controls = t::controls_of(window_);
  ASSERT_EQ(controls.size(), 2u);
  EXPECT_EQ(controls[0].class_name, u"STATIC");
  EXPECT_EQ(controls[0].style, win::ws_child | win::ws_visible);
  EXPECT_EQ(controls[0].text, u"第 1 / 6 步");
  EXPECT_EQ(controls[0].rect.right, 380);
  EXPECT_EQ(controls[0].rect.bottom, 76);
  EXPECT_FALSE(controls[0].font);
  EXPECT_EQ(controls[1].class_name, u"BUTTON");
  EXPECT_EQ(controls[1].style, win::ws_child | win::ws_visible | win::bs_ownerdraw | win::ws_disabled);
  EXPECT_FALSE(controls[1].enabled);

  // A failed creation gives null and WM_SETFONT to it does nothing.
  t::fail_call("create_window_ex", 8, 1);
  const win::HWND missing = create_static(window_, 8, "x", {0, 0, 1, 1});
  EXPECT_EQ(missing, nullptr);
  EXPECT_EQ(win::send_message(missing, win::wm_setfont, 0, 1), 0);
}

}  // namespace
}  // namespace mw::app
