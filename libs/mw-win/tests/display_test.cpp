#include <gtest/gtest.h>

#include <fstream>

#include "mw/win/clock.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/display.hpp"
#include "mw/win/input.hpp"
#include "mw/win/testing.hpp"

namespace mw::win {
namespace {

namespace t = testing;

// Left: 1920x1080 at 96 DPI left of the primary; primary: 2560x1440 at 144 DPI.
const std::vector<t::Monitor> kTwoMonitors{{{-1920, 0, 0, 1080}, 96}, {{0, 0, 2560, 1440}, 144}};

RECT metrics_rect() {
  const int l = get_system_metrics(sm_xvirtualscreen), tp = get_system_metrics(sm_yvirtualscreen);
  return {l, tp, l + get_system_metrics(sm_cxvirtualscreen), tp + get_system_metrics(sm_cyvirtualscreen)};
}

INPUT absolute_move(LONG dx, LONG dy) {
  INPUT in;
  in.type = input_mouse;
  in.mi.dx = dx;
  in.mi.dy = dy;
  in.mi.dwFlags = mouseeventf_move | mouseeventf_absolute | mouseeventf_virtualdesk;
  return in;
}

TEST(Display, VirtualScreenIsScaledUntilTheProcessIsPerMonitorAware) {
  t::SimulatedMachine machine;
  t::set_monitors(kTwoMonitors);
  const RECT scaled = metrics_rect();  // system DPI 144: 2/3 of the physical box
  EXPECT_EQ(scaled.left, -1280);
  EXPECT_EQ(scaled.top, 0);
  EXPECT_EQ(scaled.right, 1707);
  EXPECT_EQ(scaled.bottom, 960);

  EXPECT_FALSE(set_process_dpi_awareness_context(-3));
  ASSERT_TRUE(set_process_dpi_awareness_context(dpi_awareness_context_per_monitor_aware_v2));
  EXPECT_FALSE(set_process_dpi_awareness_context(dpi_awareness_context_per_monitor_aware_v2));
  EXPECT_EQ(get_last_error(), error_access_denied);
  const RECT physical = metrics_rect();
  EXPECT_EQ(physical.left, -1920);
  EXPECT_EQ(physical.right, 2560);
  EXPECT_EQ(physical.bottom, 1440);
}

TEST(Display, AbsoluteMovesPlaceThePointerAndItStaysOnAMonitor) {
  t::SimulatedMachine machine;
  t::set_monitors(kTwoMonitors);
  const struct {
    LONG dx, dy;
    POINT expected;
  } rows[] = {
      {0, 0, {-1920, 0}},
      {65535, 65535, {2559, 1439}},
      {0, 65535, {-1920, 1079}},  // below the left monitor: pulled up onto it
      {32768, 32768, {320, 720}},
  };
  for (const auto& r : rows) {
    const INPUT in = absolute_move(r.dx, r.dy);
    ASSERT_EQ(send_input(1, &in, sizeof(INPUT)), 1u);
    const POINT p = t::cursor_position();
    EXPECT_EQ(p.x, r.expected.x) << r.dx << "," << r.dy;
    EXPECT_EQ(p.y, r.expected.y) << r.dx << "," << r.dy;
  }
  POINT reported{};
  ASSERT_TRUE(get_cursor_pos(&reported));  // scaled to 96 DPI by 144
  EXPECT_EQ(reported.x, 213);
  EXPECT_EQ(reported.y, 480);
}

TEST(Display, MonitorsComeFromTheDesktopFixture) {
  t::SimulatedMachine machine;
  ASSERT_TRUE(t::load_desktop(R"({"monitors":[{"rect":[-1920,-200,0,880]},{"rect":[0,0,1920,1080],"dpi":96}]})"));
  const RECT r = metrics_rect();
  EXPECT_EQ(r.left, -1920);
  EXPECT_EQ(r.top, -200);
  EXPECT_EQ(r.right, 1920);
  EXPECT_EQ(r.bottom, 1080);
}

TEST(Clock, VirtualClockAdvancesOnlyBySleeps) {
  t::SimulatedMachine machine;
  t::use_virtual_clock(133'000'000'000'000'000ull);
  FILETIME a{}, b{};
  get_system_time_precise_as_file_time(&a);
  sleep(60'000);  // a minute, at once
  get_system_time_precise_as_file_time(&b);
  const auto value = [](FILETIME f) { return (std::uint64_t{f.dwHighDateTime} << 32) | f.dwLowDateTime; };
  EXPECT_EQ(value(a), 133'000'000'000'000'000ull);
  EXPECT_EQ(value(b) - value(a), 600'000'000ull);
}

}  // namespace
}  // namespace mw::win
