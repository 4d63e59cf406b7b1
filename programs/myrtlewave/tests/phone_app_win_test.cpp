#include "phone_app_win.hpp"

#include <gtest/gtest.h>

#include "mw/win/test/qr_reader.hpp"

#include <cstdio>
#include <fstream>

#include "features/tray.hpp"

namespace mw::app {
namespace {

TEST(PhoneAppWindow, EveryControlInBothLanguages) {
  // 420 × 620 outer: a 404 × 581 client; the image's left edge at 47.
  const std::vector<ControlSpec> expected = {
      {1, ControlKind::Static, {24, 24, 380, 52}, "Install Myrtlewave on your phone", FontSpec{20, 600}},
      {2, ControlKind::Static, {24, 58, 380, 122},
       "Scan it with the iPhone or iPad camera — it opens Myrtlewave's page in the App Store. You can also search the "
       "App Store for \"Myrtlewave\".",
       FontSpec{14, 400}},
      {3, ControlKind::Bitmap, {47, 128, 357, 438}, "", std::nullopt},
      {6, ControlKind::Static, {24, 446, 380, 466}, "", FontSpec{12, 400}},
      {4, ControlKind::Button, {124, 521, 244, 557}, "Copy link", std::nullopt},
      {5, ControlKind::Button, {260, 521, 380, 557}, "Done", std::nullopt},
  };
  EXPECT_EQ(phone_app_controls(404, 581, true, false), expected);
  const auto zh = phone_app_controls(404, 581, true, true);
  EXPECT_EQ(zh[0].text, "在手机上安装 Myrtlewave");
  EXPECT_EQ(zh[1].text,
            "用 iPhone 或 iPad 的相机扫一下，直接打开 App Store 里 Myrtlewave 的页面。也可以在 App Store 里搜索「Myrtlewave」。");
  EXPECT_EQ(zh[4].text, "复制链接");
  EXPECT_EQ(zh[5].text, "完成");
  EXPECT_EQ(phone_app_window_title(false), "Myrtlewave — Get the iPhone app");
  EXPECT_EQ(phone_app_window_title(true), "Myrtlewave — 获取 iPhone 版");

  EXPECT_EQ(phone_app_controls(340, 581, true, false)[2].rect.left, 24);  // narrower than 360
  EXPECT_EQ(phone_app_controls(404, 581, false, false).size(), 5u);       // a broken image leaves the space
  EXPECT_EQ(phone_app_text_tone(2), Tone::text_secondary);
  EXPECT_EQ(phone_app_text_tone(6), Tone::text_secondary);
  EXPECT_EQ(phone_app_text_tone(1), Tone::text);

  EXPECT_EQ(phone_app_copy_text(true, false), "Link copied — send it to your phone and open it there.");
  EXPECT_EQ(phone_app_copy_text(false, false), "Couldn't copy — try again.");
  EXPECT_EQ(phone_app_copy_text(true, true), "链接已复制 — 发到手机上打开即可。");
  EXPECT_EQ(phone_app_copy_text(false, true), "复制失败，请再点一次。");
}

TEST(PhoneAppWindow, StoredImageReadsAsTheStorePage) {
  const auto image = load_tray_icon(phone_app_qr_png());
  ASSERT_TRUE(image) << image.error();
  EXPECT_EQ(image->width, 310u);
  EXPECT_EQ(image->height, 310u);
  const std::string path = ::testing::TempDir() + "phone-app-qr.png";
  {
    std::ofstream out(path, std::ios::binary);
    const auto png = phone_app_qr_png();
    out.write(reinterpret_cast<const char*>(png.data()), static_cast<std::streamsize>(png.size()));
  }
  EXPECT_EQ(win::test::read_qr_code(path), std::string(phone_app_store_page()));
}

}  // namespace
}  // namespace mw::app
