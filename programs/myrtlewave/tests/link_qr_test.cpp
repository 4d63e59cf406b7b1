// The share-code window's content: its controls for each kind of snapshot and client size,
// the rebuild decision, and a QR picture that a reader turns back into the link.
#include <gtest/gtest.h>

#include "mw/win/test/qr_reader.hpp"

#include <png.h>
#include <stdio.h>

#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "features/share/link_qr.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
using C = ControlKind;

TEST(ShareWindow, LayoutForEachSnapshot) {
  const Sharing full{"482915", "https://share.example.invalid/j/482915"};
  // A 340 × 400 frame leaves a 324 × 361 client (8 px sides and bottom, 31 on top).
  const auto shared = share_window_layout(full, 324, 361, true, false);
  const std::vector<ControlSpec> expected{
      {1, C::Static, at(20, 20, 284, 26), "Share this PC", FontSpec{20, 600}},
      {2, C::Bitmap, at(78, 58, 168, 168), "", std::nullopt},
      {3, C::Static, at(20, 238, 284, 30), "482 915", FontSpec{22, 600}},
      {4, C::Static, at(20, 270, 284, 18), "share.example.invalid/j/482915", FontSpec{12, 400}},
      {5, C::Button, at(184, 305, 120, 36), "Stop sharing", std::nullopt},
  };
  EXPECT_EQ(shared, expected);

  // Chinese, a share without code or link: the waiting message stands where the picture goes.
  const auto waiting = share_window_layout(Sharing{}, 324, 361, true, true);
  const std::vector<ControlSpec> expected_waiting{
      {1, C::Static, at(20, 20, 284, 26), "共享这台电脑", FontSpec{20, 600}},
      {6, C::CentredStatic, at(20, 58, 284, 168), "正在准备共享 — 码马上就要好了", FontSpec{14, 400}},
      {3, C::Static, at(20, 238, 284, 30), "", FontSpec{22, 600}},
      {4, C::Static, at(20, 270, 284, 18), "", FontSpec{12, 400}},
      {5, C::Button, at(184, 305, 120, 36), "停止共享", std::nullopt},
  };
  EXPECT_EQ(waiting, expected_waiting);
  // Title and code in the text colour, the waiting message and the link in the secondary one.
  for (const auto& [id, tone] : {std::pair{kShareTitle, Tone::text}, std::pair{kShareWaiting, Tone::text_secondary},
                                 std::pair{kShareCode, Tone::text}, std::pair{kShareLink, Tone::text_secondary}})
    EXPECT_EQ(share_window_text_tone(id), tone) << id;
  EXPECT_EQ(share_window_layout(std::nullopt, 324, 361, true, false)[1].id, kShareWaiting);
  EXPECT_EQ(share_window_layout(Sharing{}, 324, 361, true, false)[1].text,
            "Preparing to share — the code is on its way");

  // A link whose picture could not be made: no control 2 and no waiting message either.
  const auto no_picture = share_window_layout(full, 324, 361, false, false);
  ASSERT_EQ(no_picture.size(), 4u);
  EXPECT_EQ(no_picture[1].id, kShareCode);
}

TEST(ShareWindow, CodeAndLinkTexts) {
  struct Case {
    std::optional<std::string> code, link;
    std::string code_text, link_text;
  };
  for (const Case& c : {
           Case{"123456", "https://a.invalid/x", "123 456", "a.invalid/x"},
           Case{"12345", "http://a.invalid", "12345", "a.invalid"},
           Case{"1234567", "https://https://a.invalid", "1234567", "a.invalid"},
           Case{"ABCDEF", "https://http://https://a.invalid", "ABC DEF", "https://a.invalid"},
           Case{std::nullopt, "ftp://a.invalid", "", "ftp://a.invalid"},
       }) {
    const auto layout = share_window_layout(Sharing{c.code, c.link}, 324, 361, true, false);
    EXPECT_EQ(layout[2].text, c.code_text);
    EXPECT_EQ(layout[3].text, c.link_text) << *c.link;
  }
}

TEST(ShareWindow, NarrowAndLowClientAreas) {
  const Sharing s{"123456", "https://a.invalid"};
  struct Case {
    int width, height;
    int content_width, qr_left, button_left, button_top;
  };
  for (const Case& c : {
           Case{100, 200, 80, 20, 20, 238},    // narrower than 121 and lower than 295
           Case{121, 295, 81, 20, 20, 239},    // just wide and high enough for the client's own sizes
           Case{160, 294, 120, 20, 20, 238},   // the picture's inset below 1 pixel
           Case{161, 400, 121, 20, 21, 344},
           Case{210, 400, 170, 21, 70, 344},   // inset exactly 1
       }) {
    const auto layout = share_window_layout(s, c.width, c.height, true, false);
    EXPECT_EQ(layout[0].rect.right - layout[0].rect.left, c.content_width) << c.width;
    EXPECT_EQ(layout[1].rect.left, c.qr_left) << c.width;
    EXPECT_EQ(layout[4].rect, at(c.button_left, c.button_top, 120, 36)) << c.width << "x" << c.height;
  }
}

TEST(ShareWindow, RebuildOnlyWhenTheShownLinkChanges) {
  set_shown_share_link(std::nullopt);
  EXPECT_FALSE(share_window_needs_rebuild(Sharing{}));  // no link before, none now
  EXPECT_FALSE(share_window_needs_rebuild(std::nullopt));
  EXPECT_TRUE(share_window_needs_rebuild(Sharing{"123456", "https://a.invalid"}));
  set_shown_share_link("https://a.invalid");
  EXPECT_FALSE(share_window_needs_rebuild(Sharing{"654321", "https://a.invalid"}));  // a new code alone
  EXPECT_TRUE(share_window_needs_rebuild(Sharing{"123456", "https://b.invalid"}));
  EXPECT_TRUE(share_window_needs_rebuild(Sharing{}));
  set_shown_share_link(std::nullopt);

  set_share_window_state(Sharing{"1", "2"});
  EXPECT_EQ(share_window_state(), (ShareWindowSnapshot{Sharing{"1", "2"}}));
  set_share_window_state(std::nullopt);
  EXPECT_FALSE(share_window_state().has_value());
}


// The picture through zbarimg: what a phone's camera would read.
std::string read_back(const QrPicture& picture, const fs::path& png) {
  std::vector<std::uint8_t> grey(picture.pixels.size());
  for (std::size_t i = 0; i < grey.size(); ++i) grey[i] = (picture.pixels[i] & 0xFFFFFF) ? 255 : 0;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = kQrSide;
  image.height = kQrSide;
  image.format = PNG_FORMAT_GRAY;
  if (!png_image_write_to_file(&image, png.c_str(), 0, grey.data(), 0, nullptr)) return "(png failed)";
  return win::test::read_qr_code(png);
}


TEST(ShareQr, ReadsBackAsTheLinkAndFitsTheSquare) {
  const fs::path dir = fs::temp_directory_path() / ("mw-qr-" + std::to_string(::getpid()));
  fs::create_directories(dir);
  struct Case {
    std::string link;
    int modules, module_pixels;
  };
  for (const Case& c : {
           // Version 3 at level M: 29 modules + 8 quiet = 37 cells of 4 pixels, 10 pixels of margin.
           // The encoder mixes modes, so the long link fits version 5 (37 modules, 3 pixels each).
           Case{"https://share.example.invalid/j/482915", 29, 4},
           Case{"https://share.example.invalid/viewer?room=0123456789abcdef0123456789abcdef&code=482915", 37, 3},
       }) {
    auto picture = make_share_qr(c.link);
    ASSERT_TRUE(picture) << picture.error();
    EXPECT_EQ(picture->modules, c.modules);
    EXPECT_EQ(picture->module_pixels, c.module_pixels);
    ASSERT_EQ(picture->pixels.size(), std::size_t{kQrSide} * kQrSide);
    const int margin = (kQrSide - (c.modules + 8) * c.module_pixels) / 2;
    // White margin and quiet zone, then the top-left finder's dark corner.
    const int corner = margin + 4 * c.module_pixels;
    EXPECT_EQ(picture->pixels[std::size_t(corner - 1) * kQrSide + corner - 1], 0xFFFFFFFFu);
    EXPECT_EQ(picture->pixels[std::size_t(corner) * kQrSide + corner], 0xFF000000u);
    EXPECT_EQ(read_back(*picture, dir / "qr.png"), c.link);
  }
  // Too long for any version: no picture, and the window leaves control 2 out.
  EXPECT_FALSE(make_share_qr(std::string(3000, 'x')));
  EXPECT_FALSE(make_share_qr(""));
  fs::remove_all(dir);
}

// ---- the window on the stand-in ----------------------------------------------------------------

namespace t = win::testing;

std::vector<win::UINT>& tray_messages() {
  static std::vector<win::UINT> seen;
  return seen;
}
win::LRESULT fake_tray_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  if (message >= kWmApp) tray_messages().push_back(message);
  return win::def_window_proc(window, message, w_param, l_param);
}

class ShareWindowOnStandIn : public win::test::StandInTest {
 protected:
  void TearDown() override {
    if (win::HWND open = win::find_window(kShareWindowClass, nullptr)) (void)win::destroy_window(open);
    set_share_window_state(std::nullopt);
    set_chinese_ui(false);
    StandInTest::TearDown();
  }
  static win::HWND open_window() { return win::find_window(kShareWindowClass, nullptr); }
  static std::u16string title_of(win::HWND window) {
    char16_t buffer[128]{};
    const int n = win::get_window_text(window, buffer, 128);
    return std::u16string(buffer, static_cast<std::size_t>(n));
  }
  static std::optional<t::ControlView> control(win::HWND window, int id) {
    for (auto& c : t::controls_of(window))
      if (c.id == id) return c;
    return std::nullopt;
  }
};

TEST_F(ShareWindowOnStandIn, ShowsTheSnapshotAndItsQrReadsAsTheLinkInBothLanguages) {
  const std::string link = "https://share.example.invalid/j/482915";
  const fs::path shots = fs::path(MW_BINARY_DIR) / "ui-shots";
  fs::create_directories(shots);
  const FontSpec none{};
  struct Expected {
    int id;
    const char16_t* class_name;
    ControlRect rect;
    FontSpec font;  // size 0: the control's own font
  };
  const Expected expected[] = {
      {kShareTitle, u"STATIC", at(20, 20, 284, 26), {20, 600}},
      {kShareQr, u"STATIC", at(78, 58, 168, 168), none},
      {kShareCode, u"STATIC", at(20, 238, 284, 30), {22, 600}},
      {kShareLink, u"STATIC", at(20, 270, 284, 18), {12, 400}},
      {kShareStop, u"BUTTON", at(184, 305, 120, 36), none},
  };
  for (const bool chinese : {false, true}) {
    SCOPED_TRACE(chinese);
    set_chinese_ui(chinese);
    show_share_window(Sharing{"482915", link});
    const win::HWND window = open_window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(title_of(window), chinese ? u"Myrtlewave — 共享这台电脑" : u"Myrtlewave — Share this PC");
    EXPECT_EQ(client_size(window), (std::pair{324, 361}));
    const auto views = t::controls_of(window);
    ASSERT_EQ(views.size(), std::size(expected));
    for (std::size_t i = 0; i < views.size(); ++i) {
      const auto& v = views[i];
      const auto& e = expected[i];
      SCOPED_TRACE(e.id);
      EXPECT_EQ(v.id, e.id);
      EXPECT_EQ(v.class_name, e.class_name);
      EXPECT_EQ((ControlRect{v.rect.left, v.rect.top, v.rect.right, v.rect.bottom}), e.rect);
      if (e.font.size)
        EXPECT_EQ(v.font, (t::FontView{std::u16string(kUiFace), -e.font.size, e.font.weight}));
      else
        EXPECT_FALSE(v.font);
    }
    EXPECT_NE(views[1].image, nullptr);
    EXPECT_EQ(views[1].style & win::ss_bitmap, win::ss_bitmap);
    EXPECT_EQ(views[2].text, u"482 915");
    EXPECT_EQ(views[3].text, u"share.example.invalid/j/482915");
    EXPECT_EQ(views[4].text, chinese ? u"停止共享" : u"Stop sharing");
    EXPECT_EQ(shown_share_link(), link);

    // Secondary text for the link, text colour for the code, the accent form for the button.
    const auto painted = t::paint_window(window);
    ASSERT_TRUE(painted);
    const Palette& p = theme_palette();
    EXPECT_EQ(painted->controls.at(kShareLink).back().text_colour, p.text_secondary);
    EXPECT_EQ(painted->controls.at(kShareCode).back().text_colour, p.text);
    const auto& button = painted->controls.at(kShareStop);
    ASSERT_FALSE(button.empty());
    EXPECT_EQ(button.front().op, "round_rect");
    EXPECT_EQ(button.front().fill, p.accent);

    const fs::path png = shots / (chinese ? "share-code-zh.png" : "share-code-en.png");
    ASSERT_TRUE(t::render_window_png(window, png.string()));
    EXPECT_EQ(win::test::read_qr_code(png), link);
    (void)win::destroy_window(window);
    EXPECT_FALSE(shown_share_link());
  }
}

TEST_F(ShareWindowOnStandIn, OneWindowRebuiltOnlyForANewLinkAndClosedWhenTheShareEnds) {
  const std::size_t gdi_before = t::live_gdi_objects();
  // Before the code: the waiting message, no picture.
  show_share_window(Sharing{});
  const win::HWND window = open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_TRUE(control(window, kShareWaiting));
  EXPECT_FALSE(control(window, kShareQr));
  EXPECT_EQ(control(window, kShareLink)->text, u"");

  // Opening again raises the same window, rebuilt from the new state.
  show_share_window(Sharing{"48291", "https://https://x.invalid/j"});
  EXPECT_EQ(open_window(), window);
  EXPECT_EQ(t::own_foreground_window(), window);
  EXPECT_FALSE(control(window, kShareWaiting));
  EXPECT_EQ(control(window, kShareCode)->text, u"48291");
  EXPECT_EQ(control(window, kShareLink)->text, u"x.invalid/j");

  // The same link again: nothing rebuilt, even though the code differs.
  const win::HWND title = control(window, kShareTitle)->handle;
  share_window_changed(Sharing{"99999", "https://https://x.invalid/j"});
  EXPECT_EQ(control(window, kShareTitle)->handle, title);
  EXPECT_EQ(control(window, kShareCode)->text, u"48291");
  // A new link: rebuilt, the old picture deleted with its control.
  share_window_changed(Sharing{"123456", "https://y.invalid/j"});
  EXPECT_EQ(control(window, kShareCode)->text, u"123 456");
  EXPECT_EQ(shown_share_link(), "https://y.invalid/j");
  EXPECT_EQ(t::controls_of(window).size(), 5u);

  share_window_changed(NotSharing{});
  EXPECT_FALSE(win::is_window(window));
  EXPECT_FALSE(share_window_state());
  EXPECT_FALSE(shown_share_link());
  // Without a window a change opens nothing.
  share_window_changed(Sharing{"123456", "https://y.invalid/j"});
  EXPECT_EQ(open_window(), nullptr);
  // Every QR picture went with its control or its window (fonts and brushes are cached for
  // the process and not counted here).
  EXPECT_EQ(t::live_gdi_objects(), gdi_before);
  for (int i = 0; i < 3; ++i) {
    show_share_window(Sharing{"1", fmt::format("https://z.invalid/{}", i)});
    share_window_changed(Sharing{"2", fmt::format("https://w.invalid/{}", i)});
    (void)win::destroy_window(open_window());
  }
  EXPECT_EQ(t::live_gdi_objects(), gdi_before);
}

TEST_F(ShareWindowOnStandIn, ADrawItemWithoutItsRecordIsAnsweredAndIgnored) {
  show_share_window(Sharing{"482915", "https://share.example.invalid/j/482915"});
  const win::HWND window = open_window();
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(win::send_message(window, win::wm_drawitem, kShareStop, 0), 1);
  EXPECT_TRUE(win::is_window(window));
}

TEST_F(ShareWindowOnStandIn, StopSharingAsksTheTrayWhenThereIsOne) {
  show_share_window(Sharing{"482915", "https://share.example.invalid/j/482915"});
  const win::HWND window = open_window();
  ASSERT_NE(window, nullptr);
  const win::HWND stop = control(window, kShareStop)->handle;

  // No tray window: the button does nothing and the window stays.
  tray_messages().clear();
  ASSERT_TRUE(t::click(stop));
  (void)t::dispatch_pending();
  EXPECT_TRUE(win::is_window(window));

  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = fake_tray_proc;
  wc.lpszClassName = u"MyrtlewaveTray";
  ASSERT_NE(win::register_class_ex(&wc), 0);
  const win::HWND tray =
      win::create_window_ex(0, u"MyrtlewaveTray", u"tray", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(tray, nullptr);
  ASSERT_TRUE(t::click(stop));
  // The click reaches the window, whose post then reaches the tray.
  (void)t::dispatch_pending();
  (void)t::dispatch_pending();
  EXPECT_EQ(tray_messages(), (std::vector<win::UINT>{kWmStopSharing}));
  (void)win::destroy_window(tray);
}

}  // namespace
}  // namespace mw::app
