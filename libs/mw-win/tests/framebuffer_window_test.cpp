#include "mw/win/framebuffer_window.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <vector>

#include "mw/win/controls.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

TEST(FramebufferWindow, PresentsAtMostSixtyPerSecondAndEndsOnEscapeOrClose) {
  testing::SimulatedMachine machine;
  testing::use_virtual_clock(133'000'000'000'000'000ull);
  auto window = FramebufferWindow::open("Myrtlewave Preview", 960, 540, FramebufferOptions{});
  ASSERT_TRUE(window) << window.error();
  const HWND handle = window->native_handle();
  RECT client{};
  ASSERT_TRUE(get_client_rect(handle, &client));
  EXPECT_EQ(client.right, 960);
  EXPECT_EQ(client.bottom, 540);
  EXPECT_TRUE(window->is_open());

  window->limit_update_rate(std::chrono::nanoseconds(16'666'668));
  std::vector<std::uint32_t> pixels(960 * 540, 0x00101014);
  const auto start = stand_in_monotonic_ms();
  for (int i = 0; i < 4; ++i) ASSERT_TRUE(window->present(pixels, 960, 540));
  // Three waits of the interval after the first presentation.
  EXPECT_GE(stand_in_monotonic_ms() - start, 50);
  EXPECT_FALSE(window->present(pixels, 961, 540));  // a buffer smaller than its size

  // The picture is what a render of the window shows, stretched to the client area.
  const auto png = std::filesystem::temp_directory_path() / "mw-framebuffer-test.png";
  ASSERT_TRUE(testing::render_window_png(handle, png.string()));
  std::filesystem::remove(png);
  const auto painted = testing::paint_window(handle);
  ASSERT_TRUE(painted);
  ASSERT_EQ(painted->background.size(), 1u);
  EXPECT_EQ(painted->background[0].op, "bitmap");

  EXPECT_TRUE(set_window_text(handle, u"Myrtlewave Preview — 1280x720"));
  ASSERT_TRUE(post_message(handle, wm_keydown, vk_escape, 0));
  ASSERT_TRUE(window->present(pixels, 960, 540));
  EXPECT_TRUE(window->is_escape_down());
  ASSERT_TRUE(post_message(handle, wm_close, 0, 0));
  EXPECT_FALSE(window->present(pixels, 960, 540));
  EXPECT_FALSE(window->is_open());

  testing::fail_call("framebuffer_open", 5, 1);
  EXPECT_FALSE(FramebufferWindow::open("x", 10, 10, FramebufferOptions{}));
}

}  // namespace
}  // namespace mw::win
