#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "mw/win/controls.hpp"
#include "mw/win/framebuffer_window.hpp"
#include "mw/win/gdi.hpp"
#include "test_support.hpp"

namespace mw::win {
namespace {

// The window's client area as printed by the window itself, 0x00RRGGBB top-down.
std::vector<std::uint32_t> print_client(HWND window, int width, int height) {
  std::vector<std::uint32_t> out;
  const HDC dc = create_compatible_dc(nullptr);
  BITMAPINFO info{};
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, -height, 1, 32, bi_rgb, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  const HBITMAP bitmap = create_dib_section(dc, &info, dib_rgb_colors, &bits, NULL_HANDLE, 0);
  const HGDIOBJ previous = select_object(dc, bitmap);
  if (print_window(window, dc, PW_CLIENTONLY)) {
    gdi_flush();
    const auto* pixels = static_cast<const std::uint32_t*>(bits);
    for (int i = 0; i < width * height; ++i) out.push_back(pixels[i] & 0x00FFFFFF);
  }
  select_object(dc, previous);
  delete_object(bitmap);
  delete_dc(dc);
  return out;
}

class Framebuffer : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(test::use_test_desktop()); }
};

TEST_F(Framebuffer, APresentedPictureFillsTheClientArea) {
  // Large enough for any system's least window width.
  auto opened = FramebufferWindow::open("Preview 预览", 320, 160, FramebufferOptions{});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  FramebufferWindow window = std::move(*opened);
  ASSERT_TRUE(window.is_open());
  const HWND handle = window.native_handle();
  EXPECT_TRUE(is_window_visible(handle));
  RECT client{};
  ASSERT_TRUE(get_client_rect(handle, &client));
  EXPECT_EQ(client.right, 320);
  EXPECT_EQ(client.bottom, 160);
  char16_t title[32]{};
  get_window_text(handle, title, 32);
  EXPECT_EQ(std::u16string(title), u"Preview 预览");

  // A 4 x 2 picture stretched 80 times: each of its pixels is an 80 x 80 block.
  const std::vector<std::uint32_t> picture = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF,
                                              0x123456, 0x000000, 0xABCDEF, 0x808080};
  window.limit_update_rate(std::chrono::milliseconds(1));
  ASSERT_TRUE(window.present(picture, 4, 2).has_value());
  ASSERT_TRUE(window.present(picture, 4, 2).has_value());  // within the limit: waits, then shows
  const auto shown = print_client(handle, 320, 160);
  ASSERT_EQ(shown.size(), 320u * 160u);
  for (int y : {0, 79, 80, 159})
    for (int x : {0, 79, 80, 159, 160, 239, 240, 319})
      EXPECT_EQ(shown[y * 320 + x], picture[(y / 80) * 4 + x / 80]) << x << "," << y;

  // A smaller picture later is stretched over the same area.
  const std::vector<std::uint32_t> one = {0x00AA00};
  ASSERT_TRUE(window.present(one, 1, 1).has_value());
  EXPECT_EQ(print_client(handle, 320, 160), std::vector<std::uint32_t>(320 * 160, 0x00AA00));
}

TEST_F(Framebuffer, KeysCloseAndQuitReachTheirOwners) {
  auto opened = FramebufferWindow::open("keys", 4, 4, FramebufferOptions{.title_bar = false, .resizable = false});
  ASSERT_TRUE(opened.has_value()) << opened.error();
  FramebufferWindow window = std::move(*opened);
  const std::vector<std::uint32_t> picture(16, 0x202020);
  const HWND handle = window.native_handle();

  ASSERT_TRUE(post_message(handle, wm_keydown, vk_escape, 0));
  ASSERT_TRUE(window.present(picture, 4, 4).has_value());  // presenting pumps the queue
  EXPECT_TRUE(window.is_escape_down());
  ASSERT_TRUE(post_message(handle, wm_keyup, vk_escape, 0));
  ASSERT_TRUE(window.present(picture, 4, 4).has_value());
  EXPECT_FALSE(window.is_escape_down());

  // A quit request meant for the thread's own loop is left for it.
  post_quit_message(3);
  ASSERT_TRUE(window.present(picture, 4, 4).has_value());
  MSG message{};
  ASSERT_TRUE(::PeekMessageW(&message, nullptr, WM_QUIT, WM_QUIT, PM_REMOVE));
  EXPECT_EQ(message.wParam, 3u);

  const auto short_buffer = window.present(std::vector<std::uint32_t>(15), 4, 4);
  ASSERT_FALSE(short_buffer.has_value());
  EXPECT_EQ(short_buffer.error(), "the buffer is smaller than its size");

  ASSERT_TRUE(post_message(handle, wm_close, 0, 0));
  const auto closed = window.present(picture, 4, 4);
  ASSERT_FALSE(closed.has_value());
  EXPECT_EQ(closed.error(), "the window is closed");
  EXPECT_FALSE(window.is_open());
  EXPECT_FALSE(is_window(handle));
}

TEST_F(Framebuffer, ASizeOutOfRangeOpensNothing) {
  for (auto [width, height] : {std::pair<std::size_t, std::size_t>{0, 10}, {10, 0}, {16385, 10}}) {
    const auto opened = FramebufferWindow::open("none", width, height, FramebufferOptions{});
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error(), "the window size is out of range");
  }
}

}  // namespace
}  // namespace mw::win
