#include "phone_app_win.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "phone_app_qr_png.hpp"

namespace mw::app {

std::string_view phone_app_store_page() { return MW_PHONE_APP_STORE_PAGE; }

std::span<const std::uint8_t> phone_app_qr_png() { return {kPhoneAppQrPng, sizeof(kPhoneAppQrPng)}; }

std::string phone_app_window_title(bool chinese) {
  return fmt::format("Myrtlewave — {}", chinese ? "获取 iPhone 版" : "Get the iPhone app");
}

std::vector<ControlSpec> phone_app_controls(int width, int height, bool image, bool chinese) {
  const int w = width;
  const int h = height;
  std::vector<ControlSpec> c;
  c.push_back({1, ControlKind::Static, {24, 24, w - 24, 52},
               std::string(choose(chinese, "在手机上安装 Myrtlewave", "Install Myrtlewave on your phone")), kTitleFont});
  c.push_back({2, ControlKind::Static, {24, 58, w - 24, 122},
               std::string(choose(chinese,
                                  "用 iPhone 或 iPad 的相机扫一下，直接打开 App Store 里 Myrtlewave 的页面。也可以在 App "
                                  "Store 里搜索「Myrtlewave」。",
                                  "Scan it with the iPhone or iPad camera — it opens Myrtlewave's page in the App Store. "
                                  "You can also search the App Store for \"Myrtlewave\".")),
               kBodyFont});
  if (image) c.push_back({3, ControlKind::Bitmap, at(std::max((w - 358) / 2, 0) + 24, 128, 310, 310), "", std::nullopt});
  c.push_back({6, ControlKind::Static, {24, 446, w - 24, 466}, "", kSmallFont});
  c.push_back({4, ControlKind::Button, {w - 280, h - 60, w - 160, h - 24}, std::string(choose(chinese, "复制链接", "Copy link")),
               std::nullopt});
  c.push_back({5, ControlKind::Button, {w - 144, h - 60, w - 24, h - 24}, std::string(choose(chinese, "完成", "Done")),
               std::nullopt});
  return c;
}

Tone phone_app_text_tone(int id) { return id == 2 || id == 6 ? Tone::text_secondary : Tone::text; }

std::string_view phone_app_copy_text(bool copied, bool chinese) {
  if (copied) return choose(chinese, "链接已复制 — 发到手机上打开即可。", "Link copied — send it to your phone and open it there.");
  return choose(chinese, "复制失败，请再点一次。", "Couldn't copy — try again.");
}

}  // namespace mw::app
