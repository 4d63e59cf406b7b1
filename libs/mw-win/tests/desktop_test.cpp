#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <fstream>
#include <nlohmann/json.hpp>

#include "mw/win/desktop.hpp"
#include "mw/win/gdi.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

namespace t = mw::win::testing;
namespace tools = mw::tools;

class DesktopTest : public test::StandInTest {};

// The window's picture as PrintWindow into a bitmap of this size gives it, top-down BGRA.
std::vector<std::uint8_t> printed(HWND w, int width, int height) {
  HDC screen = get_dc(nullptr);
  HDC mem = create_compatible_dc(screen);
  HBITMAP bmp = create_compatible_bitmap(screen, width, height);
  HGDIOBJ old = select_object(mem, bmp);
  EXPECT_TRUE(print_window(w, mem, pw_renderfullcontent));
  BITMAPINFO info{};
  info.bmiHeader = {40, width, -height, 1, 32, bi_rgb, 0, 0, 0, 0, 0};
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width) * height * 4);
  EXPECT_EQ(get_di_bits(mem, bmp, 0, static_cast<UINT>(height), px.data(), &info, dib_rgb_colors), height);
  select_object(mem, old);
  delete_object(bmp);
  delete_dc(mem);
  release_dc(nullptr, screen);
  return px;
}

TEST_F(DesktopTest, FixtureFromTheRootPlacesThisProcessAndKeepsZOrder) {
  std::ofstream(root_ / "desktop.json") << R"({
    "processes": [{"pid": 812, "image": "C:\\Apps\\notepad.exe", "integrity": 12288},
                  {"self": true, "image": "C:\\Myrtlewave\\myrtlewave.exe"}],
    "windows": [{"pid": 812, "title": "Notes", "rect": [10, 20, 330, 260], "foreground": true},
                {"self": true, "title": "Mine"},
                {"pid": 812, "title": "Min", "minimized": true, "rect": [0, 0, 50, 50]}]})";
  std::vector<HWND> seen;
  ASSERT_TRUE(enum_windows([](HWND w, LPARAM p) {
    reinterpret_cast<std::vector<HWND>*>(p)->push_back(w);
    return true;
  }, reinterpret_cast<LPARAM>(&seen)));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(get_foreground_window(), seen[0]);
  DWORD pid = 0;
  EXPECT_NE(get_window_thread_process_id(seen[1], &pid), 0u);
  EXPECT_EQ(pid, get_current_process_id());
  RECT r{};
  ASSERT_TRUE(get_window_rect(seen[2], &r));
  EXPECT_EQ(r.left, -32000);  // where Windows parks minimised windows
  EXPECT_TRUE(show_window(seen[2], sw_restore));
  ASSERT_TRUE(get_window_rect(seen[2], &r));
  EXPECT_EQ(r.right, 50);

  char16_t buf[4];
  EXPECT_EQ(get_window_text(seen[0], buf, 4), 3);  // truncated, terminated
  EXPECT_EQ(std::u16string(buf), u"Not");

  // The integrity label reads back through the SID calls.
  HANDLE process = open_process(process_query_limited_information, false, 812);
  HANDLE token = NULL_HANDLE;
  ASSERT_TRUE(open_process_token(process, token_query, &token));
  DWORD size = 0;
  EXPECT_FALSE(get_token_information(token, TokenInformationClass::TokenIntegrityLevel, nullptr, 0, &size));
  EXPECT_EQ(get_last_error(), error_insufficient_buffer);
  std::vector<std::uint8_t> label(size);
  ASSERT_TRUE(get_token_information(token, TokenInformationClass::TokenIntegrityLevel, label.data(), size, &size));
  PSID sid = reinterpret_cast<TOKEN_MANDATORY_LABEL*>(label.data())->Label.Sid;
  EXPECT_EQ(*get_sid_sub_authority(sid, *get_sid_sub_authority_count(sid) - 1u), 0x3000u);
  close_handle(token);
  close_handle(process);
}

TEST_F(DesktopTest, ForegroundLockClosingEndingAndTheSharedLog) {
  t::add_process({.pid = 50, .image = "a.exe"});
  HWND a = t::add_window({.pid = 50, .title = u"A"});
  HWND b = t::add_window({.pid = 50, .title = u"B"});
  t::set_foreground_policy(t::ForegroundPolicy::RefuseUnlessAttached);
  EXPECT_FALSE(set_foreground_window(b));
  const DWORD own = get_current_thread_id();
  ASSERT_TRUE(attach_thread_input(own, 0x40000000u | 50, true));
  EXPECT_TRUE(set_foreground_window(b));
  ASSERT_TRUE(attach_thread_input(own, 0x40000000u | 50, false));
  EXPECT_EQ(get_foreground_window(), b);
  EXPECT_EQ(t::z_order().front(), b);

  EXPECT_TRUE(post_message(b, wm_close, 0, 0));
  EXPECT_FALSE(is_window(b));
  EXPECT_EQ(get_foreground_window(), nullptr);
  HANDLE p = open_process(process_terminate, false, 50);
  EXPECT_TRUE(terminate_process(p, 1));
  close_handle(p);
  EXPECT_EQ(t::exit_code_of(50), 1u);
  EXPECT_FALSE(is_window(a));
  DWORD owner = 7;
  EXPECT_EQ(get_window_thread_process_id(a, &owner), 0u);
  EXPECT_EQ(owner, 0u);

  std::ifstream log(root_ / "desktop-log.jsonl");
  std::vector<std::string> calls;
  for (std::string line; std::getline(log, line);) calls.push_back(nlohmann::json::parse(line).at("call"));
  EXPECT_EQ(calls, (std::vector<std::string>{"set_foreground_window", "attach_thread_input",
                                             "set_foreground_window", "attach_thread_input",
                                             "post_message", "terminate_process"}));
  // Window calls note their thread.
  EXPECT_FALSE(t::thread_affine_calls().empty());
}

TEST_F(DesktopTest, PrintWindowDrawsOnceAndGetDIBitsReadsTopDown) {
  HWND w = t::add_window({.pid = 9, .title = u"窗口", .rect = {0, 0, 200, 100}, .fill = 0x336699});
  for (int round = 0; round < 2; ++round) {
    HDC screen = get_dc(nullptr);
    HDC mem = create_compatible_dc(screen);
    HBITMAP bmp = create_compatible_bitmap(screen, 200, 100);
    HGDIOBJ old = select_object(mem, bmp);
    ASSERT_TRUE(print_window(w, mem, pw_renderfullcontent));
    BITMAPINFO info{};
    info.bmiHeader = {40, 200, -100, 1, 32, bi_rgb, 0, 0, 0, 0, 0};
    std::vector<std::uint8_t> px(200 * 100 * 4);
    ASSERT_EQ(get_di_bits(mem, bmp, 0, 100, px.data(), &info, dib_rgb_colors), 100);
    const std::size_t body = (90 * 200 + 190) * 4;  // a corner below the title bar
    EXPECT_EQ(px[body], 0x99);
    EXPECT_EQ(px[body + 1], 0x66);
    EXPECT_EQ(px[body + 2], 0x33);
    select_object(mem, old);
    EXPECT_TRUE(delete_object(bmp));
    EXPECT_TRUE(delete_dc(mem));
    EXPECT_EQ(release_dc(nullptr, screen), 1);
  }
  EXPECT_EQ(t::pictures_drawn(), 1u);
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

// A window wider than a picture may be (16384) is drawn at that width; PrintWindow reads its rows
// at the picture's width, so the last row still shows the window, not bytes past its end.
TEST_F(DesktopTest, AWindowWiderThanAPictureIsReadAtThePicturesWidth) {
  HWND w = t::add_window({.pid = 9, .title = u"wide", .rect = {0, 0, 20000, 40}, .fill = 0x336699});
  const auto px = printed(w, 16384, 40);
  const std::size_t at = (static_cast<std::size_t>(39) * 16384 + 16000) * 4;
  EXPECT_EQ((std::array<int, 3>{px[at + 2], px[at + 1], px[at]}), (std::array<int, 3>{0x33, 0x66, 0x99}));
}

TEST_F(DesktopTest, AChangedWindowIsDrawnAfreshWhereItNowIs) {
  HWND w = t::add_window({.pid = 9, .title = u"stamp", .rect = {0, 0, 200, 100}, .fill = 0x336699});
  // The body's colour at a corner below the title bar, as PrintWindow gives it.
  const auto body = [&](int width, int height) {
    const auto px = printed(w, width, height);
    const std::size_t at = (static_cast<std::size_t>(height - 10) * width + width - 10) * 4;
    return std::array<int, 3>{px[at + 2], px[at + 1], px[at]};
  };
  EXPECT_EQ(body(200, 100), (std::array<int, 3>{0x33, 0x66, 0x99}));
  ASSERT_TRUE(t::change_window(w, {.fill = 0xCC0011}));
  EXPECT_EQ(body(200, 100), (std::array<int, 3>{0xCC, 0x00, 0x11}));
  ASSERT_TRUE(t::change_window(w, {.rect = RECT{50, 50, 350, 250}}));
  EXPECT_EQ(body(300, 200), (std::array<int, 3>{0xCC, 0x00, 0x11}));
  RECT r{};
  ASSERT_TRUE(get_window_rect(w, &r));
  EXPECT_EQ(r.left, 50);
  EXPECT_EQ(r.right, 350);
  EXPECT_EQ(t::pictures_drawn(), 3u);
  EXPECT_FALSE(t::change_window(reinterpret_cast<HWND>(std::uintptr_t{0x7777}), {.fill = 0}));
}

// A stamp window shows the number due now and logs every step with the time it was due, also
// the steps nobody looked at, so a reader of the pictures can count what it missed.
TEST_F(DesktopTest, AStampWindowStepsWithTheClockAndLogsEveryStep) {
  constexpr std::uint64_t kStart = 134'116'992'000'000'000ull;  // 2026-01-01, 100 ns since 1601
  constexpr std::int64_t kStartMicros = 1'767'225'600'000'000;  // the same, µs since 1970
  t::use_virtual_clock(kStart);
  std::ofstream(root_ / "desktop.json") << R"({"processes": [{"pid": 812, "image": "a.exe"}],
    "windows": [{"handle": 4096, "pid": 812, "rect": [0, 0, 320, 240], "stamp": {"fps": 10}}]})";
  const HWND w = reinterpret_cast<HWND>(std::uintptr_t{4096});
  const auto shown = [&] { return tools::read_frame_stamp(printed(w, 320, 240), 320, 240); };
  EXPECT_EQ(shown(), 0u);
  t::advance_virtual_clock(2'500'000);  // 250 ms: two steps, one never shown
  EXPECT_EQ(shown(), 2u);
  EXPECT_EQ(shown(), 2u);
  EXPECT_EQ(t::pictures_drawn(), 2u);

  std::ifstream log(root_ / "desktop-log.jsonl");
  std::vector<std::pair<std::uint64_t, std::int64_t>> steps;
  for (std::string line; std::getline(log, line);) {
    const auto j = nlohmann::json::parse(line);
    if (j.at("call") == "frame_stamp") steps.emplace_back(j.at("number"), j.at("at_us"));
  }
  EXPECT_EQ(steps, (std::vector<std::pair<std::uint64_t, std::int64_t>>{
                       {0, kStartMicros}, {1, kStartMicros + 100'000}, {2, kStartMicros + 200'000}}));
}

TEST_F(DesktopTest, ShellIconOfAProcessImageIsItsIconFileScaled) {
  // A 2 x 2 opaque red PNG.
  const auto icon = root_ / "red.png";
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = img.height = 2;
  img.format = PNG_FORMAT_RGBA;
  const std::uint8_t red[16] = {255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 255};
  ASSERT_TRUE(png_image_write_to_file(&img, icon.c_str(), 0, red, 0, nullptr));
  t::add_process({.pid = 77, .image = "C:\\red.exe", .icon_file = icon.string()});

  SHFILEINFOW info{};
  EXPECT_EQ(sh_get_file_info(u"C:\\nothing.exe", 0x80, &info, sizeof info, shgfi_icon), 0u);
  ASSERT_NE(sh_get_file_info(u"C:\\red.exe", 0x80, &info, sizeof info, shgfi_icon), 0u);
  HDC screen = get_dc(nullptr);
  HDC mem = create_compatible_dc(screen);
  BITMAPINFO bi{};
  bi.bmiHeader = {40, 48, -48, 1, 32, bi_rgb, 0, 0, 0, 0, 0};
  void* bits = nullptr;
  HBITMAP section = create_dib_section(mem, &bi, dib_rgb_colors, &bits, NULL_HANDLE, 0);
  ASSERT_NE(bits, nullptr);
  HGDIOBJ old = select_object(mem, section);
  EXPECT_TRUE(draw_icon_ex(mem, 0, 0, info.hIcon, 48, 48, 0, nullptr, di_normal));
  const auto* px = static_cast<const std::uint8_t*>(bits) + (24 * 48 + 24) * 4;
  EXPECT_EQ(px[2], 255);
  EXPECT_EQ(px[3], 255);
  select_object(mem, old);
  delete_object(section);
  delete_dc(mem);
  release_dc(nullptr, screen);
  EXPECT_TRUE(destroy_icon(info.hIcon));
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

}  // namespace
}  // namespace mw::win
