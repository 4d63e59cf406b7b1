#include "control_window.hpp"

#include <gtest/gtest.h>

#include "features/look.hpp"
#include "mw/base/text.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace t = win::testing;

class ControlWindow : public win::test::StandInTest {};

TEST_F(ControlWindow, EveryKindBecomesTheChildItsSpecDescribes) {
  const win::HWND window =
      open_program_window(u"ControlWindowTest", win::def_window_proc, solid_brush(0), "Controls", 420, 300);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(client_size(window), (std::pair{404, 261}));

  const std::vector<ControlSpec> specs{
      {10, ControlKind::Static, at(24, 20, 200, 28), "Title", kTitleFont},
      {11, ControlKind::CentredStatic, at(24, 50, 200, 20), "中间", std::nullopt},
      {12, ControlKind::Button, at(24, 80, 120, 36), "Next", kStrongFont, false},
      {13, ControlKind::PushButton, at(150, 80, 120, 36), "Copy", std::nullopt},
      {14, ControlKind::Edit, at(24, 120, 200, 24), "C:\\Users", kBodyFont},
      {15, ControlKind::ListBox, at(24, 150, 200, 96), "", kBodyFont, true, {"one", "two"}},
  };
  ASSERT_TRUE(create_controls(window, specs));

  const auto views = t::controls_of(window);
  ASSERT_EQ(views.size(), specs.size());
  struct Expected {
    const char16_t* class_name;
    win::DWORD style_bits;
  };
  const Expected expected[] = {
      {u"STATIC", win::ss_left},  {u"STATIC", win::ss_center},   {u"BUTTON", win::bs_ownerdraw},
      {u"BUTTON", win::bs_pushbutton}, {u"EDIT", win::ws_border}, {u"LISTBOX", win::lbs_notify | win::ws_vscroll},
  };
  for (std::size_t i = 0; i < specs.size(); ++i) {
    SCOPED_TRACE(specs[i].id);
    const auto& v = views[i];
    EXPECT_EQ(v.id, specs[i].id);
    EXPECT_EQ(v.class_name, expected[i].class_name);
    EXPECT_EQ(v.style & 0x0F, expected[i].style_bits & 0x0F);
    EXPECT_EQ(v.style & expected[i].style_bits, expected[i].style_bits);
    EXPECT_EQ(v.rect.left, specs[i].rect.left);
    EXPECT_EQ(v.rect.bottom, specs[i].rect.bottom);
    EXPECT_EQ(v.text, utf8_to_utf16_lossy(specs[i].text));
    EXPECT_EQ(v.enabled, specs[i].enabled);
    if (specs[i].font)
      EXPECT_EQ(v.font, (t::FontView{std::u16string(kUiFace), -specs[i].font->size, specs[i].font->weight}));
    else
      EXPECT_FALSE(v.font);
  }
  EXPECT_EQ(views[5].items, (std::vector<std::u16string>{u"one", u"two"}));

  // A rebuild takes away a range of ids and nothing else.
  destroy_children(window, 11, 13);
  const auto left = t::controls_of(window);
  ASSERT_EQ(left.size(), 3u);
  EXPECT_EQ(left[0].id, 10);
  EXPECT_EQ(left[1].id, 14);
  (void)win::destroy_window(window);
}

TEST_F(ControlWindow, AnOpenWindowIsRaisedNotOpenedTwice) {
  EXPECT_FALSE(raise_existing(u"ControlWindowRaise"));
  const win::HWND window =
      open_program_window(u"ControlWindowRaise", win::def_window_proc, solid_brush(0), "One", 300, 200);
  ASSERT_NE(window, nullptr);
  // A second registration of the class does no harm.
  const win::HWND other =
      open_program_window(u"ControlWindowRaise", win::def_window_proc, solid_brush(0), "Two", 300, 200);
  ASSERT_NE(other, nullptr);
  (void)win::destroy_window(other);
  EXPECT_TRUE(raise_existing(u"ControlWindowRaise"));
  EXPECT_EQ(t::own_foreground_window(), window);
  (void)win::destroy_window(window);
  EXPECT_FALSE(raise_existing(u"ControlWindowRaise"));
}

}  // namespace
}  // namespace mw::app
