#include "mw/mirror/capture.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "mw/os/windows.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::mirror {
namespace {

namespace t = mw::win::testing;
using ::testing::ElementsAre;
using ::testing::Not;
using Size = std::pair<std::uint32_t, std::uint32_t>;

TEST(SizeRule, LongestEdgeEvenSidesAndTheTwoPixelFloor) {
  const struct {
    std::uint32_t w, h, limit;
    Size want;
  } cases[] = {
      {2560, 1440, 1600, {1600, 900}}, {1366, 768, 1280, {1280, 720}},  {1921, 1081, 1920, {1920, 1080}},
      {801, 601, 1920, {800, 600}},    {1080, 1920, 1600, {900, 1600}}, {1, 1, 1920, {2, 2}},
      {1920, 1080, 1920, {1920, 1080}}, {3840, 2160, 1280, {1280, 720}}, {5120, 1440, 1920, {1920, 540}},
      {1000, 3, 1600, {1000, 2}},      {0, 0, 0, {2, 2}},               {4001, 3001, 0, {4000, 3000}},
      // 1443 / 2 = 721.5 rounds away from zero to 722 (truncating would give 720).
      {1680, 1050, 1600, {1600, 1000}}, {2560, 1443, 1280, {1280, 722}},
      {4294967295u, 1, 2, {2, 2}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(scaled_size(c.w, c.h, c.limit), c.want) << c.w << "x" << c.h << " limit " << c.limit;
}

// The cell average written out plainly, in 64 bits.
Bytes reference_downscale(const Bytes& src, std::uint64_t sw, std::uint64_t sh, std::uint64_t dw, std::uint64_t dh) {
  Bytes out(dw * dh * 4, 0);
  for (std::uint64_t y = 0; y < dh; ++y)
    for (std::uint64_t x = 0; x < dw; ++x) {
      const std::uint64_t y0 = sh * y / dh, y1 = std::min(sh, std::max(sh * (y + 1) / dh, y0 + 1));
      const std::uint64_t x0 = sw * x / dw, x1 = std::min(sw, std::max(sw * (x + 1) / dw, x0 + 1));
      std::uint64_t sum[4] = {}, n = 0;
      for (auto sy = y0; sy < y1; ++sy)
        for (auto sx = x0; sx < x1; ++sx, ++n)
          for (int c = 0; c < 4; ++c) sum[c] += src[(sy * sw + sx) * 4 + c];
      for (int c = 0; c < 4; ++c) out[(y * dw + x) * 4 + c] = static_cast<std::uint8_t>(sum[c] / n);
    }
  return out;
}

TEST(Downscale, MatchesTheCellAverageForEverySizePair) {
  std::mt19937 rng(7);
  const struct {
    std::uint32_t sw, sh, dw, dh;
  } pairs[] = {{4, 4, 2, 2},     {1, 1, 2, 2},       {801, 601, 800, 600}, {1366, 768, 1280, 720},
               {960, 540, 320, 180}, {640, 360, 240, 134}, {400, 300, 20, 14}, {7, 5, 3, 2},
               {6, 4, 6, 4},     {5, 3, 9, 8}};
  for (const auto& p : pairs) {
    Bytes src(std::size_t{p.sw} * p.sh * 4);
    for (auto& b : src) b = static_cast<std::uint8_t>(rng());
    EXPECT_EQ(downscale_bgra(src, p.sw, p.sh, p.dw, p.dh), reference_downscale(src, p.sw, p.sh, p.dw, p.dh))
        << p.sw << "x" << p.sh << " to " << p.dw << "x" << p.dh;
  }
}

TEST(Downscale, TruncationEnlargementShortSourcesAndZeroSizes) {
  // One 2 x 2 cell of 1, 2, 2, 2 in every channel: 7 / 4 truncates to 1.
  Bytes src(4 * 4 * 4, 0);
  for (int c = 0; c < 4; ++c) {
    src[c] = 1;
    src[4 + c] = src[16 + c] = src[20 + c] = 2;
  }
  const Bytes quarter = downscale_bgra(src, 4, 4, 2, 2);
  EXPECT_THAT(std::vector(quarter.begin(), quarter.begin() + 4), ElementsAre(1, 1, 1, 1));

  EXPECT_EQ(downscale_bgra(Bytes{9, 8, 7, 6}, 1, 1, 2, 2), (Bytes{9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6, 9, 8, 7, 6}));

  // A source one row short: the last output row's cells hold nothing and stay 0.
  Bytes rows(2 * 1 * 4, 50);
  EXPECT_EQ(downscale_bgra(rows, 2, 2, 2, 2), (Bytes{50, 50, 50, 50, 50, 50, 50, 50, 0, 0, 0, 0, 0, 0, 0, 0}));
  // Half a pixel short: that pixel is skipped, the cell keeps its other one.
  Bytes partial{10, 10, 10, 10, 30, 30};
  EXPECT_EQ(downscale_bgra(partial, 2, 1, 1, 1), (Bytes{10, 10, 10, 10}));

  EXPECT_EQ(downscale_bgra(src, 0, 4, 2, 2), Bytes(16, 0));
  EXPECT_TRUE(downscale_bgra(src, 4, 4, 0, 2).empty());
}

TEST(SplitAnnexB, StartCodesOfBothLengths) {
  const struct {
    Bytes stream;
    std::vector<Bytes> units;
  } cases[] = {
      {{0, 0, 0, 1, 0x67, 0xAA, 0, 0, 1, 0x68, 0xBB, 0, 0, 0, 1, 0x65, 0xCC}, {{0x67, 0xAA}, {0x68, 0xBB}, {0x65, 0xCC}}},
      {{0x67, 0xAA, 0, 0, 1, 0x68}, {{0x68}}},
      {{0, 0, 1}, {}},
      {{0, 0, 1, 0x41, 0, 0, 0, 0, 1, 0x65}, {{0x41}, {0x65}}},
      {{0, 0, 1, 0x41, 0, 0, 0, 0, 0, 1, 0x65}, {{0x41, 0}, {0x65}}},
      {{0, 0}, {}},
      {{0x65, 0x88, 0x84}, {}},
      {{0, 0, 1, 0, 0, 1, 0x09}, {{0x09}}},            // an empty unit is not emitted
      {{0, 0, 0, 1}, {}},
      {{0, 0, 1, 0x41, 0, 0}, {{0x41, 0, 0}}},         // trailing zeros stay in the last unit
      {{0, 0, 0, 0, 1, 0x41}, {{0x41}}},               // leading zeros before the first code
  };
  for (const auto& c : cases) EXPECT_EQ(split_annexb(c.stream), c.units) << ::testing::PrintToString(c.stream);
}

class CaptureTest : public win::test::StandInTest {};

std::uint64_t h(win::HWND w) { return reinterpret_cast<std::uintptr_t>(w); }

TEST_F(CaptureTest, WindowsBySizeRuleAndOnlyWhileTheyBelongToTheirProcess) {
  win::HWND full = t::add_window({.pid = 10, .title = u"Full", .rect = {0, 0, 1920, 1080}, .fill = 0x204060});
  win::HWND strip = t::add_window({.pid = 10, .title = u"Strip", .rect = {0, 0, 1000, 3}});
  win::HWND big = t::add_window({.pid = 11, .title = u"Big", .rect = {0, 0, 2560, 1440}, .fill = 0x804020});

  const auto same = capture_window_scaled(os::window_id_text(10, h(full)), 1920);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bgra, os::capture_window(full)->pixels);  // as captured, not resampled
  EXPECT_EQ((Size{same->width, same->height}), (Size{1920, 1080}));

  const auto thin = capture_window_scaled(os::window_id_text(10, h(strip)), 1600);
  ASSERT_TRUE(thin);
  EXPECT_EQ((Size{thin->width, thin->height}), (Size{1000, 2}));
  EXPECT_EQ(thin->bgra.size(), 1000u * 2 * 4);

  const auto shrunk = capture_window_scaled("+11:" + std::to_string(h(big)), 1600);
  ASSERT_TRUE(shrunk);
  EXPECT_EQ((Size{shrunk->width, shrunk->height}), (Size{1600, 900}));
  const std::size_t body = (std::size_t{600} * 1600 + 800) * 4;
  EXPECT_THAT(std::vector(shrunk->bgra.begin() + body, shrunk->bgra.begin() + body + 3), ElementsAre(0x20, 0x40, 0x80));

  // The handle exists but belongs to process 10: not the window that was meant.
  EXPECT_EQ(capture_window_scaled(os::window_id_text(11, h(full)), 0), std::nullopt);
  for (const char* bad : {"10:0", "10", "x:1", "10:99999"}) EXPECT_EQ(capture_window_scaled(bad, 0), std::nullopt) << bad;
  t::fail_call("create_dib_section", win::error_not_enough_memory);
  EXPECT_EQ(capture_window_scaled(os::window_id_text(10, h(full)), 0), std::nullopt);
}

TEST_F(CaptureTest, DesktopFollowsTheVirtualScreen) {
  t::set_virtual_screen({-200, 0, 2360, 1440});
  // Down to the last row, in a band of its own when the capture is read in bands.
  t::add_window({.pid = 10, .title = u"Low", .rect = {0, 700, 2000, 1440}, .fill = 0x804020, .text = "low"});
  const auto shot = capture_desktop_scaled(1280);
  ASSERT_TRUE(shot);
  EXPECT_EQ((Size{shot->width, shot->height}), (Size{1280, 720}));
  EXPECT_EQ(shot->bgra.size(), 1280u * 720 * 4);
  const auto full = os::capture_screen();
  ASSERT_TRUE(full);
  EXPECT_EQ(shot->bgra, downscale_bgra(full->pixels, 2560, 1440, 1280, 720));  // the same filter, whole
  const auto same = capture_desktop_scaled(4096);
  ASSERT_TRUE(same);
  EXPECT_EQ(same->bgra, full->pixels);
  const auto pixel = [&](std::size_t x, std::size_t y) {
    return std::vector(same->bgra.begin() + static_cast<std::ptrdiff_t>((y * 2560 + x) * 4),
                       same->bgra.begin() + static_cast<std::ptrdiff_t>((y * 2560 + x) * 4 + 3));
  };
  EXPECT_THAT(pixel(1500, 1430), ElementsAre(0x20, 0x40, 0x80));
  EXPECT_THAT(pixel(1500, 690), Not(ElementsAre(0x20, 0x40, 0x80)));
  t::fail_call("bit_blt", win::error_invalid_handle);
  EXPECT_EQ(capture_desktop_scaled(1280), std::nullopt);
}

// The share's I420 captures must be exactly the conversion of the BGRA picture: scaled ones are
// converted row pair by row pair as they are scaled, unscaled ones straight from the bitmap.
void expect_i420_of(const std::optional<I420View>& planes, const std::optional<CapturedFrame>& bgra) {
  ASSERT_TRUE(planes && bgra);
  EXPECT_EQ((Size{planes->width, planes->height}), (Size{bgra->width, bgra->height}));
  Bytes i420(std::size_t{bgra->width} * bgra->height * 3 / 2);
  bgra_to_i420(bgra->bgra, bgra->width, bgra->height, i420);
  EXPECT_TRUE(std::ranges::equal(planes->planes, i420)) << bgra->width << "x" << bgra->height;
}

TEST_F(CaptureTest, KeptBuffersGiveWhatFreshOnesGive) {
  t::set_virtual_screen({0, 0, 1920, 1080});
  win::HWND moving = t::add_window({.pid = 10, .title = u"Chat", .rect = {0, 0, 420, 320}, .fill = 0xE8A33D, .text = "hi"});
  win::HWND small = t::add_window({.pid = 11, .title = u"Small", .rect = {50, 50, 690, 530}, .fill = 0x2A5D8F, .text = "s"});
  win::HWND odd = t::add_window({.pid = 12, .title = u"Odd", .rect = {60, 70, 701, 551}, .fill = 0x30A050, .text = "o"});
  os::CaptureBuffers kept;
  for (const std::uint32_t edge : {1920u, 1280u, 1600u}) {
    const auto x = static_cast<win::LONG>(edge / 4);
    t::change_window(moving, {.rect = win::RECT{x, 100, x + 420, 420}});
    const auto fresh = capture_desktop_scaled(edge);
    const auto view = capture_desktop_scaled(edge, kept);
    ASSERT_TRUE(fresh && view);
    EXPECT_EQ((Size{view->width, view->height}), (Size{fresh->width, fresh->height}));
    EXPECT_TRUE(std::ranges::equal(view->pixels, fresh->bgra)) << edge;
    const auto whole = os::capture_screen();
    ASSERT_TRUE(whole);
    EXPECT_EQ(fresh->bgra, downscale_bgra(whole->pixels, 1920, 1080, view->width, view->height)) << edge;
    expect_i420_of(capture_desktop_i420(edge, kept), fresh);
  }
  // A window after the whole screen: its picture comes out of the corner of the larger bitmap
  // (rows further apart than its width), as it is or scaled (641 x 481 is cut to even sides).
  const auto fresh = capture_window_scaled(os::window_id_text(11, h(small)), 1920);
  const auto view = capture_window_scaled(os::window_id_text(11, h(small)), 1920, kept);
  ASSERT_TRUE(fresh && view);
  EXPECT_EQ((Size{view->width, view->height}), (Size{640, 480}));
  EXPECT_TRUE(std::ranges::equal(view->pixels, fresh->bgra));
  EXPECT_EQ(capture_window_scaled(os::window_id_text(10, h(small)), 1920, kept), std::nullopt);
  for (const auto& [id, edge] : {std::pair{os::window_id_text(11, h(small)), 1920u},
                                 {os::window_id_text(11, h(small)), 320u}, {os::window_id_text(12, h(odd)), 1920u}})
    expect_i420_of(capture_window_i420(id, edge, kept), capture_window_scaled(id, edge));
  EXPECT_EQ(capture_window_i420(os::window_id_text(10, h(small)), 1920, kept), std::nullopt);
  t::fail_call("bit_blt", win::error_invalid_handle);
  EXPECT_EQ(capture_desktop_i420(1280, kept), std::nullopt);
}

}  // namespace
}  // namespace mw::mirror
