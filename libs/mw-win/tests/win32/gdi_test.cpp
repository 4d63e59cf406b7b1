#include <gtest/gtest.h>

#include <cstdint>

#include "mw/win/controls.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/paint.hpp"
#include "mw/win/windowing.hpp"

namespace mw::win {
namespace {

constexpr std::uint32_t kRed = 0x00FF0000;  // the 32-bit pixels are 0x00RRGGBB
constexpr std::uint32_t kBlue = 0x000000FF;
constexpr std::uint32_t kGreen = 0x0000FF00;
constexpr std::uint32_t kWhite = 0x00FFFFFF;

// A memory context holding a top-down 32-bit DIB section, pixels readable after gdi_flush.
struct Canvas {
  Canvas(int width, int height) : width(width), height(height) {
    dc = create_compatible_dc(nullptr);
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = bi_rgb;
    void* bits = nullptr;
    bitmap = create_dib_section(dc, &info, dib_rgb_colors, &bits, NULL_HANDLE, 0);
    pixels = static_cast<std::uint32_t*>(bits);
    if (dc && bitmap) previous = select_object(dc, bitmap);
  }
  ~Canvas() {
    if (previous) select_object(dc, previous);
    if (bitmap) delete_object(bitmap);
    if (dc) delete_dc(dc);
  }
  bool ready() const { return dc && bitmap && pixels && previous; }
  std::uint32_t at(int x, int y) const {
    gdi_flush();
    return pixels[y * width + x] & 0x00FFFFFF;
  }
  int count(std::uint32_t colour) const {
    gdi_flush();
    int n = 0;
    for (int i = 0; i < width * height; ++i) n += (pixels[i] & 0x00FFFFFF) == colour;
    return n;
  }

  int width, height;
  HDC dc = nullptr;
  HBITMAP bitmap = nullptr;
  HGDIOBJ previous = nullptr;
  std::uint32_t* pixels = nullptr;
};

TEST(Gdi, ShapesLinesAndTextLandInADibSection) {
  Canvas canvas(64, 32);
  ASSERT_TRUE(canvas.ready());
  EXPECT_EQ(canvas.count(0), 64 * 32);  // a new section is black

  const HBRUSH red = create_solid_brush(rgb(255, 0, 0));
  const HPEN blue = create_pen(ps_solid, 1, rgb(0, 0, 255));
  ASSERT_NE(red, nullptr);
  ASSERT_NE(blue, nullptr);
  const HGDIOBJ old_brush = select_object(canvas.dc, red);
  const HGDIOBJ old_pen = select_object(canvas.dc, blue);
  ASSERT_TRUE(round_rect(canvas.dc, 0, 0, 64, 32, 12, 12));
  EXPECT_EQ(canvas.at(32, 16), kRed);   // filled with the brush
  EXPECT_EQ(canvas.at(32, 0), kBlue);   // outlined with the pen
  EXPECT_EQ(canvas.at(0, 0), 0u);       // the rounded corner leaves this pixel alone

  const HPEN green = create_pen(ps_solid, 1, rgb(0, 255, 0));
  select_object(canvas.dc, green);
  POINT previous{-1, -1};
  ASSERT_TRUE(move_to_ex(canvas.dc, 4, 28, &previous));
  EXPECT_EQ(previous.x, 0);  // where the round rect's drawing left the position
  ASSERT_TRUE(line_to(canvas.dc, 60, 28));
  EXPECT_EQ(canvas.at(4, 28), kGreen);
  EXPECT_EQ(canvas.at(59, 28), kGreen);
  EXPECT_EQ(canvas.at(60, 28), kRed);  // a line ends before its last point

  // White text, transparent, over the red fill: some pixels turn white, the fill stays around.
  const int red_before = canvas.count(kRed);
  EXPECT_EQ(set_bk_mode(canvas.dc, transparent), opaque);
  EXPECT_EQ(set_text_color(canvas.dc, rgb(255, 255, 255)), rgb(0, 0, 0));
  EXPECT_EQ(set_bk_color(canvas.dc, rgb(1, 2, 3)), rgb(255, 255, 255));
  const HFONT font = create_font(-16, 0, 0, 0, fw_bold, 0, 0, 0, default_charset, out_default_precis,
                                 clip_default_precis, 0, default_pitch, u"Tahoma");
  ASSERT_NE(font, nullptr);
  const HGDIOBJ old_font = select_object(canvas.dc, font);
  RECT box{0, 0, 64, 28};
  EXPECT_GT(draw_text(canvas.dc, u"MW", -1, &box, dt_center | dt_vcenter | dt_singleline | dt_noprefix), 0);
  EXPECT_GT(canvas.count(kWhite), 0);
  EXPECT_LT(canvas.count(kRed), red_before);
  EXPECT_EQ(canvas.at(32, 2), kRed);

  // FillRect with a stock brush, then the whole picture copied to another context.
  RECT corner{0, 0, 4, 4};
  EXPECT_NE(fill_rect(canvas.dc, &corner, reinterpret_cast<HBRUSH>(get_stock_object(white_brush))), 0);
  EXPECT_EQ(canvas.at(0, 0), kWhite);
  Canvas copy(64, 32);
  ASSERT_TRUE(copy.ready());
  ASSERT_TRUE(bit_blt(copy.dc, 0, 0, 64, 32, canvas.dc, 0, 0, srccopy));
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 64; ++x) ASSERT_EQ(copy.at(x, y), canvas.at(x, y)) << x << "," << y;

  select_object(canvas.dc, old_font);
  select_object(canvas.dc, old_brush);
  select_object(canvas.dc, old_pen);
  EXPECT_TRUE(delete_object(font));
  EXPECT_TRUE(delete_object(red));
  EXPECT_TRUE(delete_object(blue));
  EXPECT_TRUE(delete_object(green));
}

TEST(Gdi, AnIconMadeFromItsBitmapsDrawsThem) {
  Canvas colour(16, 16);
  ASSERT_TRUE(colour.ready());
  for (int i = 0; i < 16 * 16; ++i) colour.pixels[i] = 0xFF00FF00;  // opaque green
  const HGDIOBJ detached = select_object(colour.dc, colour.previous);  // a bitmap in a context makes no icon
  colour.previous = nullptr;
  ASSERT_EQ(detached, colour.bitmap);
  const HBITMAP mask = create_bitmap(16, 16, 1, 1, nullptr);
  ASSERT_NE(mask, nullptr);
  const ICONINFO info{true, 0, 0, mask, colour.bitmap};
  const HICON icon = create_icon_indirect(&info);
  ASSERT_NE(icon, nullptr);
  EXPECT_TRUE(delete_object(mask));  // the icon keeps copies

  Canvas target(32, 32);
  ASSERT_TRUE(target.ready());
  ASSERT_TRUE(draw_icon_ex(target.dc, 8, 8, icon, 16, 16, 0, nullptr, di_normal));
  EXPECT_EQ(target.at(8, 8), kGreen);
  EXPECT_EQ(target.at(23, 23), kGreen);
  EXPECT_EQ(target.at(7, 7), 0u);
  EXPECT_EQ(target.at(24, 24), 0u);
  EXPECT_TRUE(destroy_icon(icon));

  // The stock icon and cursor are shared: they are there and never destroyed.
  EXPECT_NE(load_icon(nullptr, idi_application), nullptr);
  EXPECT_NE(load_cursor(nullptr, idc_arrow), nullptr);
}

TEST(Gdi, TheScreenContextAndDibHeaderQuery) {
  const HDC screen = get_dc(nullptr);
  ASSERT_NE(screen, nullptr);
  const HBITMAP bitmap = create_compatible_bitmap(screen, 5, 3);
  ASSERT_NE(bitmap, nullptr);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  EXPECT_NE(get_di_bits(screen, bitmap, 0, 3, nullptr, &info, dib_rgb_colors), 0);
  EXPECT_EQ(info.bmiHeader.biWidth, 5);
  EXPECT_EQ(info.bmiHeader.biHeight, 3);
  EXPECT_TRUE(delete_object(bitmap));
  EXPECT_EQ(release_dc(nullptr, screen), 1);
}

}  // namespace
}  // namespace mw::win
