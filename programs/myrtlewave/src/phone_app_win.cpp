#include "phone_app_win.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "control_window.hpp"
#include "features/look.hpp"
#include "features/tray.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/os/clipboard.hpp"
#include "mw/win/gdi.hpp"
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

namespace {

constexpr const char16_t* kPhoneAppClass = u"MyrtlewavePhoneApp";

// The stored PNG as a grey top-down 32-bit DIB section: every channel takes the source's red
// byte. Null when it cannot be decoded or made.
win::HBITMAP phone_app_bitmap() {
  const auto image = load_tray_icon(phone_app_qr_png());
  if (!image || image->width < 1 || image->height < 1 ||
      image->pixels.size() < std::size_t{image->width} * image->height * 4)
    return nullptr;
  win::HDC screen = win::get_dc(nullptr);
  win::HDC memory = win::create_compatible_dc(screen);
  win::BITMAPINFO info{};
  info.bmiHeader.biSize = 40;
  info.bmiHeader.biWidth = static_cast<win::LONG>(image->width);
  info.bmiHeader.biHeight = -static_cast<win::LONG>(image->height);
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = win::bi_rgb;
  void* bits = nullptr;
  win::HBITMAP bitmap = win::create_dib_section(memory, &info, win::dib_rgb_colors, &bits, win::HANDLE{}, 0);
  if (bitmap && bits) {
    auto* out = static_cast<std::uint8_t*>(bits);
    const std::size_t pixels = std::size_t{image->width} * image->height;
    for (std::size_t i = 0; i < pixels; ++i) {
      const std::uint8_t red = image->pixels[i * 4];
      out[i * 4 + 0] = red;
      out[i * 4 + 1] = red;
      out[i * 4 + 2] = red;
      out[i * 4 + 3] = 255;
    }
  }
  if (memory) (void)win::delete_dc(memory);
  if (screen) (void)win::release_dc(nullptr, screen);
  return bits ? bitmap : nullptr;
}

void build_phone_app_controls(win::HWND window) {
  delete_static_bitmap(window, 3);
  destroy_children(window, 1, 6);
  const auto [width, height] = client_size(window);
  win::HBITMAP bitmap = phone_app_bitmap();
  for (const auto& c : phone_app_controls(width, height, bitmap != nullptr, chinese_ui())) {
    win::HWND child = create_control(window, c);
    if (c.kind != ControlKind::Bitmap) continue;
    if (child)
      (void)win::send_message(child, win::stm_setimage, win::image_bitmap, reinterpret_cast<win::LPARAM>(bitmap));
    else
      (void)win::delete_object(bitmap);
  }
}

win::LRESULT phone_app_wnd_proc(win::HWND window, win::UINT message, win::WPARAM w_param, win::LPARAM l_param) {
  switch (message) {
    case win::wm_create: build_phone_app_controls(window); return 0;
    case win::wm_drawitem:
      if (l_param) {
        const auto* item = reinterpret_cast<const win::DRAWITEMSTRUCT*>(l_param);
        paint_rounded_button(*item, item->CtlID != 5);
      }
      return 1;
    case win::wm_ctlcolorstatic:
      return answer_static_colour(w_param, phone_app_text_tone(win::get_dlg_ctrl_id(reinterpret_cast<win::HWND>(l_param))));
    case win::wm_command:
      if (win::loword(w_param) == 4) {
        const bool copied = os::set_clipboard_text(phone_app_store_page());
        const std::u16string text = utf8_to_utf16_lossy(phone_app_copy_text(copied, chinese_ui()));
        if (win::HWND result = win::get_dlg_item(window, 6)) (void)win::set_window_text(result, text.c_str());
        return 0;
      }
      if (win::loword(w_param) == 5) {
        (void)win::destroy_window(window);
        return 0;
      }
      break;
    case win::wm_close: (void)win::destroy_window(window); return 0;
    // The QR code's bitmap is the window's to free; every opening makes a new one.
    case win::wm_destroy: delete_static_bitmap(window, 3); break;
    default: break;
  }
  return win::def_window_proc(window, message, w_param, l_param);
}

}  // namespace

void show_phone_app_window() {
  if (raise_existing(kPhoneAppClass)) return;
  // No window theme here: the title bar keeps the system's look.
  (void)open_program_window(kPhoneAppClass, phone_app_wnd_proc, solid_brush(theme_palette().background),
                            phone_app_window_title(chinese_ui()), 420, 620);
}

}  // namespace mw::app
