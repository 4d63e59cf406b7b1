#include "mw/os/apps.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <fstream>

#include "mw/os/windows.hpp"
#include "mw/win/process.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::os {
namespace {

namespace fs = std::filesystem;
namespace t = mw::win::testing;
using win::HWND;

// The PNG's width, or 0 when it does not decode.
std::uint32_t png_width(const mw::Bytes& png) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, png.data(), png.size())) return 0;
  const std::uint32_t w = image.width;
  png_image_free(&image);
  return w;
}

class AppsTest : public win::test::StandInTest {
 protected:
  const std::uint32_t self = win::get_current_process_id();
  void touch(const fs::path& p) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << "shortcut";
  }
};

TEST_F(AppsTest, RunningAppsOncePerProcessInZOrder) {
  t::add_process({.pid = self, .image = "C:\\mw\\myrtlewave.exe"});
  t::add_process({.pid = 10, .image = "C:\\x\\editor.exe"});
  t::add_process({.pid = 20, .image = std::nullopt});
  t::add_window({.pid = 20, .title = u"  "});  // blank: does not count
  t::add_window({.pid = 10, .title = u"Doc 1"});
  t::add_window({.pid = 20, .title = u"Top of 20"});
  HWND second = t::add_window({.pid = 10, .title = u"Doc 2"});
  t::add_window({.pid = self, .title = u"Myrtlewave"});
  t::add_window({.pid = 30, .title = u"Hidden", .visible = false});
  t::set_foreground(second);

  const auto apps = list_running_apps(false);
  ASSERT_EQ(apps.size(), 3u);
  EXPECT_EQ(apps[0], (protocol::AppInfo{"pid:10", "editor", 10, true, std::nullopt}));
  EXPECT_EQ(apps[1], (protocol::AppInfo{"pid:20", "Top of 20", 20, false, std::nullopt}));
  EXPECT_EQ(apps[2].name, "myrtlewave");  // this program is not left out here
  EXPECT_EQ(t::call_count("sh_get_file_info"), 0u);

  const auto with_icons = list_running_apps(true);
  ASSERT_TRUE(with_icons[0].icon_png);
  EXPECT_EQ(png_width(*with_icons[0].icon_png), 48u);
  EXPECT_FALSE(with_icons[1].icon_png);  // no path, no icon
}

TEST_F(AppsTest, IconCacheKeepsTheFirstSizeAndFailures) {
  const auto file = root_ / "tool.exe";
  touch(file);
  const auto first = file_icon_png(file.string(), 48);
  ASSERT_TRUE(first);
  EXPECT_EQ(png_width(*first), 48u);
  EXPECT_EQ(file_icon_png(file.string(), 96), first);
  EXPECT_EQ(t::call_count("sh_get_file_info"), 1u);

  const auto missing = root_ / "later.exe";
  EXPECT_EQ(file_icon_png(missing.string(), 48), std::nullopt);
  touch(missing);
  EXPECT_EQ(file_icon_png(missing.string(), 48), std::nullopt);  // not tried again
  EXPECT_EQ(t::live_gdi_objects(), 0u);
}

TEST_F(AppsTest, StartMenuWalkDedupSkipAndSort) {
  const fs::path pd = root_ / "pd", ad = root_ / "ad";
  const fs::path pd_root = pd / "Microsoft/Windows/Start Menu/Programs";
  const fs::path ad_root = ad / "Microsoft/Windows/Start Menu/Programs";
  t::set_environment_override("PROGRAMDATA", pd.string());
  t::set_environment_override("APPDATA", ad.string());
  touch(pd_root / "Mail.lnk");
  touch(ad_root / "mail.lnk");
  touch(ad_root / "   .lnk");
  touch(ad_root / "zeta.LNK");
  touch(ad_root / "readme.txt");
  touch(pd_root / "a/b/c/Deep Enough.lnk");
  touch(pd_root / "a/b/c/d/Too Deep.lnk");
  touch(ad_root / "Tools/alpha.lnk");
  fs::create_directory_symlink(ad_root / "Tools", ad_root / "Linked");

  std::vector<std::string> names;
  const auto apps = list_installed_apps();
  for (const auto& a : apps) names.push_back(a.name);
  EXPECT_EQ(names, (std::vector<std::string>{"alpha", "Deep Enough", "Mail", "zeta"}));
  const auto mail = std::find_if(apps.begin(), apps.end(), [](auto& a) { return a.name == "Mail"; });
  EXPECT_EQ(mail->id, (pd_root / "Mail.lnk").string());
  ASSERT_TRUE(mail->icon_png);
  EXPECT_EQ(png_width(*mail->icon_png), 96u);

  t::set_environment_override("PROGRAMDATA", std::nullopt);
  EXPECT_EQ(list_installed_apps().size(), 3u);  // an unset variable is no root
  EXPECT_TRUE(walk_start_menu_folder(root_ / "nowhere", 4).empty());
}

TEST_F(AppsTest, ActivateFallsBackFromExactToContainsToAnyWindow) {
  t::add_process({.pid = 10, .image = "a.exe"});
  HWND hidden = t::add_window({.pid = 10, .title = u"Report", .visible = false});
  HWND first = t::add_window({.pid = 10, .title = u"Report draft"});
  HWND exact = t::add_window({.pid = 10, .title = u"Report"});
  t::add_window({.pid = 11, .title = u"Other"});
  (void)hidden;
  const struct {
    std::optional<std::string_view> title;
    HWND want;
  } cases[] = {{"Report", exact}, {"draft", first}, {"nothing like it", first}, {"", first}, {std::nullopt, first}};
  for (const auto& c : cases) {
    t::set_foreground(nullptr);
    EXPECT_TRUE(activate_app("pid:10", c.title));
    EXPECT_EQ(win::get_foreground_window(), c.want) << c.title.value_or("(none)");
  }
  EXPECT_FALSE(activate_app("pid:12", std::nullopt));  // exited, or never there
  EXPECT_FALSE(activate_app("PID:10", std::nullopt));
  t::add_window({.pid = 13, .title = u"Hidden", .visible = false});
  EXPECT_FALSE(activate_app("pid:13", std::nullopt));
}

TEST_F(AppsTest, QuitClosesOneWindowOrEndsTheProcess) {
  t::add_process({.pid = 10, .image = "a.exe"});
  t::add_process({.pid = 11, .image = "b.exe"});
  t::add_window({.pid = 10, .title = u"hidden", .visible = false});
  HWND top = t::add_window({.pid = 10, .title = u"top"});
  HWND next = t::add_window({.pid = 10, .title = u"next"});
  t::add_window({.pid = 11, .visible = false});

  EXPECT_TRUE(quit_app("pid:10", false));
  EXPECT_EQ(t::desktop_calls(), (std::vector<t::DesktopCall>{
                                    {"post_message", reinterpret_cast<std::uintptr_t>(top), win::wm_close}}));
  EXPECT_TRUE(win::is_window(next));
  EXPECT_EQ(t::exit_code_of(10), std::nullopt);

  EXPECT_TRUE(quit_app("pid:11", false));  // no visible window: ended
  EXPECT_EQ(t::exit_code_of(11), 1u);
  EXPECT_TRUE(quit_app("pid:10", true));
  EXPECT_EQ(t::exit_code_of(10), 1u);
  EXPECT_FALSE(quit_app("pid:10", true));  // already gone
  EXPECT_FALSE(quit_app("pid:x", true));
}

}  // namespace
}  // namespace mw::os
