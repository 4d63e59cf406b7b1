#include <gtest/gtest.h>
#include <turbojpeg.h>

#include <algorithm>

#include "mw/os/windows.hpp"
#include "mw/win/gdi.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::os {
namespace {

namespace t = mw::win::testing;
using win::HWND;

std::string wid(std::uint32_t pid, HWND w) { return window_id_text(pid, reinterpret_cast<std::uintptr_t>(w)); }

// The JPEG's size, or 0 x 0 when it does not decode.
std::pair<int, int> jpeg_size(const mw::Bytes& jpeg) {
  tjhandle tj = tjInitDecompress();
  int w = 0, h = 0, sub = 0, space = 0;
  std::vector<std::uint8_t> rgb;
  if (tjDecompressHeader3(tj, jpeg.data(), jpeg.size(), &w, &h, &sub, &space) == 0) {
    rgb.resize(std::size_t(w) * h * 3);
    if (tjDecompress2(tj, jpeg.data(), jpeg.size(), rgb.data(), w, 0, h, TJPF_RGB, 0) != 0) w = h = 0;
  }
  tjDestroy(tj);
  return {w, h};
}

class WindowListTest : public win::test::StandInTest {
 protected:
  const std::uint32_t self = win::get_current_process_id();
};

TEST_F(WindowListTest, FiltersOrderActivityAndProcessEntries) {
  t::add_process({.pid = 10, .image = "C:\\x\\editor.exe"});
  t::add_process({.pid = 20, .image = std::nullopt});
  t::add_process({.pid = 30, .image = "C:\\x\\tray.exe"});
  t::add_process({.pid = 40, .image = "C:\\x\\blank.exe"});
  HWND big = t::add_window({.pid = 10, .title = u" Report ", .rect = {0, 0, 1920, 1080}});
  t::add_window({.pid = self, .title = u"Myrtlewave"});
  t::add_window({.pid = 40, .title = u" \t\u3000"});          // blank title: not listed
  HWND small = t::add_window({.pid = 20, .title = u"Small\xD800", .rect = {5, 5, 325, 205}});
  HWND empty = t::add_window({.pid = 10, .title = u"Empty", .rect = {10, 10, 10, 300}});
  HWND min = t::add_window({.pid = 10, .title = u"Parked", .minimized = true});
  t::add_window({.pid = 30, .title = u"Hidden", .visible = false});
  t::set_foreground(empty);

  const auto list = list_windows();
  ASSERT_EQ(list.windows.size(), 6u);
  const auto& w = list.windows;
  EXPECT_EQ(w[0].id, wid(10, big));
  EXPECT_EQ(w[0].title, " Report ");
  EXPECT_EQ(w[0].app_name, "editor");
  EXPECT_TRUE(w[0].is_active);  // every window of the foreground process
  ASSERT_TRUE(w[0].snapshot_jpeg);
  EXPECT_EQ(jpeg_size(*w[0].snapshot_jpeg), std::make_pair(960, 540));
  EXPECT_EQ(w[1].id, wid(20, small));
  EXPECT_EQ(w[1].title, "Small\xEF\xBF\xBD");  // unpaired surrogate
  EXPECT_EQ(w[1].app_name, w[1].title);
  EXPECT_FALSE(w[1].is_active);
  ASSERT_TRUE(w[1].snapshot_jpeg);
  EXPECT_EQ(jpeg_size(*w[1].snapshot_jpeg), std::make_pair(320, 200));
  EXPECT_EQ(w[2].id, wid(10, empty));
  EXPECT_EQ(w[2].width, 0);
  EXPECT_EQ(w[2].height, 290);
  EXPECT_FALSE(w[2].snapshot_jpeg);
  EXPECT_EQ(w[3].id, wid(10, min));  // minimised: the rectangle Windows reports
  EXPECT_EQ(w[3].width, 160);
  EXPECT_TRUE(w[3].snapshot_jpeg);
  EXPECT_EQ(w[4], (protocol::WindowInfo{"40:0", "pid:40", "blank", "blank", false, 0, 0, std::nullopt}));
  EXPECT_EQ(w[5], (protocol::WindowInfo{"30:0", "pid:30", "tray", "tray", false, 0, 0, std::nullopt}));
  EXPECT_TRUE(list.can_capture);
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

TEST_F(WindowListTest, NoThumbnailMeansCannotCaptureAndFailuresOnlyShorten) {
  t::add_window({.pid = 10, .title = u"Flat", .rect = {0, 0, 100, 0}});
  HWND w = t::add_window({.pid = 11, .title = u"Fine"});
  auto list = list_windows();
  EXPECT_EQ(list.windows.size(), 2u);
  EXPECT_TRUE(list.can_capture);

  t::fail_call("create_dib_section", win::error_not_enough_memory);
  list = list_windows();
  ASSERT_EQ(list.windows.size(), 2u);
  EXPECT_FALSE(list.windows[1].snapshot_jpeg);
  EXPECT_FALSE(list.can_capture);
  EXPECT_EQ(capture_window(w), std::nullopt);
  EXPECT_EQ(t::live_gdi_objects(), 0u);

  t::fail_call("enum_windows", win::error_access_denied);
  EXPECT_TRUE(list_windows().windows.empty());
}

TEST_F(WindowListTest, ThumbnailsThroughSharedBuffersMatchTheWholeCapturesThumbnail) {
  // Sizes that shrink by a periodic ratio, by none, not at all, and a tall strip; drawn text
  // gives the boxes something to average.
  // Largest first: buffers shared from window to window, as one list shares them, hold the
  // previous window's rows around the next one, which takes the top-left corner.
  const win::RECT rects[] = {{0, 0, 2560, 1440}, {0, 0, 1366, 768}, {5, 5, 645, 485}, {0, 0, 3, 2000}};
  {
    ThumbnailBuffers shared;
    for (const win::RECT& r : rects) {
      HWND w = t::add_window({.pid = 10, .title = u"Doc", .rect = r, .fill = 0x3060C0,
                              .text = "Some lines of text\nand a second one, 文字"});
      const auto image = capture_window(w);
      ASSERT_TRUE(image);
      const auto whole = window_thumbnail_jpeg(image->pixels, image->width, image->height, kThumbnailEdgeLimit);
      const auto alone = capture_window_thumbnail(w);
      ASSERT_TRUE(whole && alone);
      EXPECT_TRUE(*whole == *alone) << r.right - r.left << "x" << r.bottom - r.top;
      EXPECT_EQ(capture_window_thumbnail(w, shared), whole) << r.right - r.left << "x" << r.bottom - r.top;
    }

    // A window that does not print after another one: a blank picture, as from fresh buffers,
    // never the earlier window's pixels.
    HWND blank = t::add_window({.pid = 11, .title = u"Blank", .rect = {0, 0, 1366, 768}});
    t::fail_call("print_window", win::error_access_denied, 1);
    const auto fresh = capture_window_thumbnail(blank);
    t::fail_call("print_window", win::error_access_denied, 1);
    EXPECT_EQ(capture_window_thumbnail(blank, shared), fresh);
    t::fail_call("print_window", win::error_access_denied, 1);
    CaptureBuffers buffers;
    const auto view = capture_window(blank, [](std::uint32_t w, std::uint32_t h) { return std::pair{w, h}; }, buffers);
    ASSERT_TRUE(view);
    EXPECT_TRUE(std::ranges::all_of(view->pixels, [](std::uint8_t b) { return b == 0; }));
  }
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

TEST_F(WindowListTest, SharedCaptureBuffersHandOutEachPictureWhole) {
  // Growing, then smaller: the smaller pictures are gathered out of the larger surface.
  const win::RECT rects[] = {{0, 0, 300, 200}, {0, 0, 500, 100}, {0, 0, 120, 90}};
  CaptureBuffers shared;
  const auto same = [](std::uint32_t w, std::uint32_t h) { return std::pair{w, h}; };
  const auto half = [](std::uint32_t w, std::uint32_t h) { return std::pair{w / 2, h / 2}; };
  for (const win::RECT& r : rects) {
    HWND w = t::add_window({.pid = 10, .title = u"Doc", .rect = r, .fill = 0x3060C0, .text = "text, 文字"});
    for (const auto& size : {CaptureSize(same), CaptureSize(half)}) {
      const auto alone = capture_window(w, size);
      const auto view = capture_window(w, size, shared);
      ASSERT_TRUE(alone && view);
      EXPECT_EQ(view->width, alone->width);
      EXPECT_EQ(view->height, alone->height);
      EXPECT_TRUE(std::ranges::equal(view->pixels, alone->pixels)) << r.right << "x" << r.bottom;
    }
  }
  t::fail_call("create_dib_section", win::error_not_enough_memory, 1);
  HWND bigger = t::add_window({.pid = 10, .title = u"Bigger", .rect = {0, 0, 640, 480}});
  EXPECT_EQ(capture_window(bigger, same, shared), std::nullopt);
  EXPECT_TRUE(capture_window(bigger, same, shared));  // made again on the next capture
}

TEST_F(WindowListTest, ScreenCaptureFollowsTheVirtualScreen) {
  t::add_window({.pid = 10, .title = u"Left", .rect = {-200, 0, 0, 100}, .fill = 0x102030});
  t::set_virtual_screen({-200, 0, 1720, 1080});
  auto image = capture_screen();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1920u);
  const std::size_t at = (std::size_t{90} * 1920 + 100) * 4;  // inside the window's body
  EXPECT_EQ(image->pixels[at], 0x30);
  EXPECT_EQ(image->pixels[at + 2], 0x10);

  t::set_virtual_screen({0, 0, 0, 0});
  image = capture_screen();
  ASSERT_TRUE(image);
  EXPECT_EQ(image->width, 1u);
  EXPECT_EQ(image->height, 1u);
  t::fail_call("bit_blt", win::error_invalid_handle);
  EXPECT_EQ(capture_screen(), std::nullopt);
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

}  // namespace
}  // namespace mw::os
