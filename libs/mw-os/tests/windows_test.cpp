#include "mw/os/windows.hpp"

#include <gtest/gtest.h>
#include <turbojpeg.h>

#include "mw/win/gdi.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::os {
namespace {

namespace t = mw::win::testing;
using win::HWND;

std::uint64_t h(HWND w) { return reinterpret_cast<std::uintptr_t>(w); }
std::string wid(std::uint32_t pid, HWND w) { return window_id_text(pid, h(w)); }

TEST(WindowIds, NumberRuleForBothParsers) {
  const struct {
    const char* text;
    std::optional<WindowId> want;
  } window_cases[] = {
      {"12:34", WindowId{12, 34}},
      {"+12:+34", WindowId{12, 34}},
      {"0:0", WindowId{0, 0}},
      {"007:18446744073709551615", WindowId{7, 18446744073709551615ull}},
      {"12:34:56", std::nullopt}, {":34", std::nullopt}, {"12:", std::nullopt},
      {"12", std::nullopt}, {" 12:34", std::nullopt}, {"-12:34", std::nullopt},
      {"12:0x22", std::nullopt}, {"4294967296:1", std::nullopt}, {"+:1", std::nullopt},
      {"1:18446744073709551616", std::nullopt}, {"1:-", std::nullopt},
  };
  for (const auto& c : window_cases) EXPECT_EQ(parse_window_id(c.text), c.want) << c.text;

  const struct {
    const char* text;
    std::optional<std::uint32_t> want;
  } app_cases[] = {
      {"pid:812", 812u}, {"pid:4294967295", 4294967295u}, {"pid:+12", 12u}, {"pid:012", 12u},
      {"pid:", std::nullopt}, {"pid:+", std::nullopt}, {"PID:12", std::nullopt},
      {"pid:4294967296", std::nullopt}, {"pid: 1", std::nullopt}, {"812", std::nullopt},
  };
  for (const auto& c : app_cases) EXPECT_EQ(parse_app_id(c.text), c.want) << c.text;
  EXPECT_EQ(window_id_text(812, 0x3A0), "812:928");
  EXPECT_EQ(app_id_text(812), "pid:812");
}

class WindowsTest : public win::test::StandInTest {
 protected:
  const std::uint32_t self = win::get_current_process_id();
};

TEST_F(WindowsTest, DisplayNamesAndAppProcesses) {
  const struct {
    std::optional<std::string> image;
    std::optional<std::string> name;
  } cases[] = {
      {"C:\\Windows\\notepad.exe", "notepad"}, {"/opt/setup.exe.exe", "setup"},
      {"C:\\NOTEPAD.EXE", "NOTEPAD.EXE"},      {"plain", "plain"},
      {"C:\\dir\\.exe", ""},                   {std::nullopt, std::nullopt},
  };
  std::uint32_t pid = 100;
  for (const auto& c : cases) {
    t::add_process({.pid = pid, .image = c.image});
    EXPECT_EQ(process_display_name(pid), c.name) << pid;
    ++pid;
  }
  // Hidden and untitled windows count; the first window decides the order; this process and
  // windows whose owner cannot be named still appear as they should.
  t::add_window({.pid = 101, .visible = false});
  t::add_window({.pid = self, .title = u"mine"});
  t::add_window({.pid = 105, .title = u"x"});
  t::add_window({.pid = 100, .title = u""});
  t::add_window({.pid = 101, .title = u"again"});
  EXPECT_EQ(list_app_processes(), (std::vector<AppProcess>{{101, "setup"}, {105, "pid 105"}, {100, "notepad"}}));
  EXPECT_EQ(process_display_name(999), std::nullopt);
}

TEST_F(WindowsTest, WindowInfoAndShareTargets) {
  t::add_process({.pid = 10, .image = "C:\\a\\editor.exe"});
  t::add_process({.pid = 20, .image = std::nullopt});
  HWND hidden = t::add_window({.pid = 10, .title = u"Hidden", .visible = false});
  HWND ed = t::add_window({.pid = 10, .title = u"Doc", .rect = {10, 20, 110, 70}});
  HWND min = t::add_window({.pid = 20, .title = u"Mini", .rect = {0, 0, 300, 200}, .minimized = true});
  HWND bent = t::add_window({.pid = 20, .title = u"", .rect = {50, 0, 40, 30}});
  HWND mine = t::add_window({.pid = self, .title = u"Own"});
  t::add_window({.pid = 30, .visible = false});

  EXPECT_EQ(window_info("+10:" + std::to_string(h(ed))),
            (TargetWindowInfo{wid(10, ed), "pid:10", "editor", "Doc", 10, 20, 100, 50}));
  EXPECT_EQ(window_info(wid(20, min)),
            (TargetWindowInfo{wid(20, min), "pid:20", "Mini", "Mini", -32000, -32000, 160, 28}));
  auto b = window_info(wid(20, bent));
  ASSERT_TRUE(b);
  EXPECT_EQ(b->width, 0);
  EXPECT_EQ(b->app_name, "");  // no name and no title
  EXPECT_EQ(window_info(wid(20, ed)), std::nullopt);  // the handle belongs to another process
  EXPECT_EQ(window_info(wid(self, mine)), std::nullopt);
  EXPECT_EQ(window_info("10:0"), std::nullopt);
  t::set_foreground(mine);
  EXPECT_EQ(window_info(std::nullopt), std::nullopt);
  t::set_foreground(ed);
  EXPECT_EQ(window_info(std::nullopt)->id, wid(10, ed));

  EXPECT_EQ(list_app_windows(),
            (std::vector<AppWindowEntry>{{"pid:10", "editor", wid(10, ed), true},
                                         {"pid:20", "pid 20", wid(20, min), false},
                                         {"pid:30", "pid 30", std::nullopt, false}}));
  EXPECT_EQ(resolve_share_target("pid:10"), wid(10, ed));
  EXPECT_EQ(resolve_share_target("pid:30"), std::nullopt);  // only hidden windows
  EXPECT_EQ(resolve_share_target("pid:+10"), std::nullopt);
  EXPECT_EQ(resolve_share_target("pid:x"), std::nullopt);
  const std::string hidden_id = "+10:" + std::to_string(h(hidden));
  EXPECT_EQ(resolve_share_target(hidden_id), hidden_id);  // unchanged, visibility not tested
  EXPECT_EQ(resolve_share_target(wid(self, mine)), wid(self, mine));
  EXPECT_EQ(resolve_share_target(wid(20, ed)), std::nullopt);
}

TEST_F(WindowsTest, FocusTexts) {
  HWND a = t::add_window({.pid = 10, .title = u"A"});
  HWND b = t::add_window({.pid = 10, .title = u"B", .minimized = true});
  t::set_foreground(a);
  EXPECT_EQ(focus_window("12:x").error(), "bad window id \"12:x\"");
  EXPECT_EQ(focus_window("a\"b").error(), "bad window id \"a\\\"b\"");
  EXPECT_EQ(focus_window("0:0").error(), "target window 0:0 is gone");
  EXPECT_EQ(focus_window("11:" + std::to_string(h(a))).error(), "target window 11:" + std::to_string(h(a)) + " was recycled");
  EXPECT_EQ(focus_window("10:999").error(), "target window 10:999 was recycled");  // no such window

  // Refused at first, allowed once input is attached: the iconic window is restored first.
  t::set_foreground_policy(t::ForegroundPolicy::RefuseUnlessAttached);
  EXPECT_TRUE(focus_window(wid(10, b)).has_value());
  EXPECT_FALSE(t::is_minimized(b));
  std::vector<std::string> calls;
  for (const auto& c : t::desktop_calls()) calls.push_back(c.call);
  EXPECT_EQ(calls, (std::vector<std::string>{"show_window", "set_foreground_window", "attach_thread_input",
                                             "set_foreground_window", "attach_thread_input"}));
  EXPECT_TRUE(focus_window(wid(10, b)).has_value());  // already in front: nothing more
  EXPECT_EQ(t::desktop_calls().size(), calls.size());

  t::set_foreground_policy(t::ForegroundPolicy::Refuse);
  EXPECT_EQ(focus_window(wid(10, a)).error(),
            "input dropped: target hwnd=" + std::to_string(h(a)) + " front=" + std::to_string(h(b)));
}

TEST_F(WindowsTest, InjectionRights) {
  t::add_process({.pid = self, .image = "me.exe", .session = 1, .integrity = 0x2000});
  t::add_process({.pid = 10, .image = "same.exe", .session = 1, .integrity = 0x2000});
  t::add_process({.pid = 11, .image = "admin.exe", .session = 1, .integrity = 0x3000});
  t::add_process({.pid = 12, .image = "low.exe", .session = 1, .integrity = 0x1000});
  t::add_process({.pid = 13, .image = "other.exe", .session = 2, .token_readable = false});
  t::add_process({.pid = 14, .image = "guard.exe", .session = 1, .token_readable = false});
  const struct {
    const char* id;
    TriState want;
  } cases[] = {{"10:1", TriState::Yes}, {"11:1", TriState::No},        {"12:5", TriState::Yes},
               {"13:1", TriState::No},  {"14:1", TriState::Undecided}, {"99:1", TriState::Undecided},
               {"x", TriState::Undecided}};
  for (const auto& c : cases) EXPECT_EQ(can_inject_into(c.id), c.want) << c.id;
  EXPECT_EQ(process_integrity_level(11), 0x3000u);
  EXPECT_EQ(process_integrity_level(14), std::nullopt);
}

}  // namespace
}  // namespace mw::os
