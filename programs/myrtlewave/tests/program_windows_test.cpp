// The wizard, settings, self-check and phone-app windows on the simulated desktop, in both
// languages: their children as the stand-in holds them against each window's layout, the colour
// every static and owner-drawn button is painted in, the clicks a user makes, one window per
// class, and nothing left behind once they close. Each window is also rendered to
// build/ui-shots.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <tuple>

#include "control_window.hpp"
#include "features/look.hpp"
#include "features/preferences.hpp"
#include "features/update.hpp"
#include "mw/app/language.hpp"
#include "mw/base/text.hpp"
#include "mw/win/registry.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"
#include "phone_app_win.hpp"
#include "selfcheck_win.hpp"
#include "settings_win.hpp"
#include "wizard.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;
namespace t = win::testing;

// The window's children as the stand-in holds them, in the layout's terms.
std::vector<ControlSpec> shown(win::HWND window) {
  std::vector<ControlSpec> out;
  for (const auto& c : t::controls_of(window)) {
    ControlSpec s;
    s.id = c.id;
    if (c.class_name == u"STATIC")
      s.kind = (c.style & 0x0F) == win::ss_bitmap ? ControlKind::Bitmap : ControlKind::Static;
    else if (c.class_name == u"BUTTON")
      s.kind = (c.style & 0x0F) == win::bs_ownerdraw ? ControlKind::Button : ControlKind::PushButton;
    else if (c.class_name == u"EDIT")
      s.kind = ControlKind::Edit;
    else if (c.class_name == u"LISTBOX")
      s.kind = ControlKind::ListBox;
    s.rect = {c.rect.left, c.rect.top, c.rect.right, c.rect.bottom};
    s.text = utf16_to_utf8_lossy(c.text);
    if (c.font) {
      EXPECT_EQ(c.font->face, kUiFace);
      s.font = FontSpec{-c.font->height, c.font->weight};
    }
    s.enabled = c.enabled;
    for (const auto& item : c.items) s.items.push_back(utf16_to_utf8_lossy(item));
    out.push_back(std::move(s));
  }
  return out;
}

const ControlSpec* find_id(const std::vector<ControlSpec>& controls, int id) {
  auto it = std::ranges::find(controls, id, &ControlSpec::id);
  return it == controls.end() ? nullptr : &*it;
}

// The colour each static's text was painted in, by control id.
std::map<int, win::COLORREF> text_colours(const t::PaintedView& painted) {
  std::map<int, win::COLORREF> out;
  for (const auto& [id, ops] : painted.controls)
    for (const auto& op : ops)
      if (op.op == "draw_text") out[id] = op.text_colour;
  return out;
}

// The first rounded rectangle a control's paint drew (an owner-drawn button's body).
const t::PaintOpView* body_of(const t::PaintedView& painted, int id) {
  auto it = painted.controls.find(id);
  if (it == painted.controls.end()) return nullptr;
  for (const auto& op : it->second)
    if (op.op == "round_rect") return &op;
  return nullptr;
}

bool has_text(const std::vector<ControlSpec>& controls, std::string_view text) {
  return std::ranges::any_of(controls, [&](const ControlSpec& c) { return c.text == text; });
}

std::string read_file_text(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// (Chinese, dark palette). The palette is read once per process, so the dark one is chosen by
// storing the Windows setting before the first window asks for it; every test runs in its own
// process under ctest.
class ProgramWindows : public win::test::StandInTest, public ::testing::WithParamInterface<std::tuple<bool, bool>> {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    set_chinese_ui(std::get<0>(GetParam()));
    win::HKEY key{};
    ASSERT_EQ(win::reg_create_key_ex(win::hkey_current_user,
                                     u"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize", 0,
                                     win::key_write, &key, nullptr),
              win::error_success);
    const win::DWORD light = std::get<1>(GetParam()) ? 0 : 1;
    ASSERT_EQ(win::reg_set_value_ex(key, u"AppsUseLightTheme", win::reg_dword,
                                    reinterpret_cast<const std::uint8_t*>(&light), sizeof light),
              win::error_success);
    (void)win::reg_close_key(key);
  }
  void TearDown() override {
    for (const char16_t* cls : {u"MyrtlewaveWizard", u"MyrtlewaveSettings", u"MyrtlewaveSelfCheck", u"MyrtlewavePhoneApp"})
      while (win::HWND w = win::find_window(cls, nullptr)) (void)win::destroy_window(w);
    set_wizard_services(std::nullopt);
    set_settings_hooks_factory(nullptr);
    reset_settings_form();
    StandInTest::TearDown();
  }
  bool zh() const { return std::get<0>(GetParam()); }

  void render(win::HWND window, const std::string& name) {
    const fs::path dir = fs::path(MW_BINARY_DIR) / "ui-shots";
    fs::create_directories(dir);
    const fs::path file = dir / fmt::format("{}-{}-{}.png", name, zh() ? "zh" : "en",
                                            theme_palette() == kDarkPalette ? "dark" : "light");
    EXPECT_TRUE(t::render_window_png(window, file.string()));
    EXPECT_GT(fs::file_size(file), 1000u);
  }

  // The window's own paint fills its whole client with the palette's background, so light texts
  // of the dark palette never stand on a white client.
  static void expect_palette_background(win::HWND window, const t::PaintedView& painted) {
    win::RECT client{};
    ASSERT_TRUE(win::get_client_rect(window, &client));
    ASSERT_FALSE(painted.background.empty());
    const auto& fill = painted.background.front();
    EXPECT_EQ(fill.op, "fill_rect");
    EXPECT_EQ(std::tie(fill.rect.left, fill.rect.top, fill.rect.right, fill.rect.bottom),
              std::tie(client.left, client.top, client.right, client.bottom));
    EXPECT_EQ(fill.fill, tone_colour(Tone::background));
  }

  // A click and the WM_COMMAND it posts.
  static bool press(win::HWND window, int id) {
    if (!t::click(win::get_dlg_item(window, id))) return false;
    (void)t::dispatch_pending();
    return true;
  }
};

// ---- setup wizard ------------------------------------------------------------------------------

WizardReadiness g_readiness;
int g_registrations = 0;

WizardServices fake_wizard_services() {
  WizardServices s;
  s.readiness = [] { return g_readiness; };
  s.camera.register_camera_source = []() -> std::expected<void, vcam::CameraError> {
    ++g_registrations;
    g_readiness.camera_missing = false;
    return {};
  };
  s.camera.running_as_administrator = [] { return false; };
  s.camera.relaunch_elevated = [](std::string_view) { return ElevationOutcome::Started; };
  s.open_page = [](const std::string&) -> std::intptr_t { return 2; };  // no browser
  s.cable_page = "https://cable.invalid/get";
  return s;
}

TEST_P(ProgramWindows, WizardWalksItsStepsWithReadinessResultsAndOneWindow) {
  g_readiness = {true, true, false, 2};
  g_registrations = 0;
  set_wizard_services(fake_wizard_services());

  show_wizard();
  const win::HWND w = win::find_window(u"MyrtlewaveWizard", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(client_size(w), (std::pair{584, 421}));  // 600 × 460 outer
  const auto layout = [&](int step, const std::optional<WizardResult>& result = std::nullopt) {
    return wizard_controls(step, g_readiness, result, 584, 421, zh());
  };
  EXPECT_EQ(shown(w), layout(0));
  EXPECT_FALSE(t::dwm_attributes(w).empty());  // themed on creation
  EXPECT_FALSE(press(w, 2));                   // Back is disabled on the first step

  // Colours: title, counter, body by their tones; the divider in `border` on `border`; Next in
  // the accent form, Back in the plain one (disabled).
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    const auto colours = text_colours(*painted);
    EXPECT_EQ(colours.at(5), tone_colour(Tone::text));
    EXPECT_EQ(colours.at(6), tone_colour(Tone::text_faint));
    EXPECT_EQ(colours.at(7), tone_colour(Tone::text_secondary));
    const auto& divider = painted->controls.at(9);
    ASSERT_FALSE(divider.empty());
    EXPECT_EQ(divider[0].fill, tone_colour(Tone::border));
    EXPECT_FALSE(divider[0].fill_null);
    ASSERT_TRUE(body_of(*painted, 1));
    EXPECT_EQ(body_of(*painted, 1)->fill, tone_colour(Tone::accent));
    EXPECT_EQ(colours.at(1), tone_colour(Tone::on_accent));
    ASSERT_TRUE(body_of(*painted, 2));
    EXPECT_EQ(body_of(*painted, 2)->fill, tone_colour(Tone::background));
    EXPECT_EQ(colours.at(2), tone_colour(Tone::text_faint));
  }
  render(w, "wizard");

  // Low integrity holds the user on step 1; with medium integrity Next is open again.
  ASSERT_TRUE(press(w, 1));
  EXPECT_EQ(wizard_current_step(), 1);
  EXPECT_EQ(shown(w), layout(1));
  EXPECT_FALSE(press(w, 1));
  g_readiness.integrity = 1;
  ASSERT_TRUE(press(w, 2));
  ASSERT_TRUE(press(w, 1));
  EXPECT_EQ(shown(w), layout(1));
  ASSERT_TRUE(press(w, 1));

  // The camera step: Next waits for the registration its action makes.
  EXPECT_EQ(wizard_current_step(), 2);
  EXPECT_FALSE(press(w, 1));
  ASSERT_TRUE(press(w, 4));
  EXPECT_EQ(g_registrations, 1);
  EXPECT_EQ(shown(w), layout(2));
  ASSERT_TRUE(press(w, 1));

  // The microphone step's page does not open: its result shows in `attention` until Back.
  ASSERT_TRUE(press(w, 4));
  const auto failed = wizard_step_action(3, fake_wizard_services());
  ASSERT_TRUE(failed);
  EXPECT_EQ(shown(w), layout(3, failed));
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    EXPECT_EQ(text_colours(*painted).at(8), tone_colour(Tone::attention));
  }
  ASSERT_TRUE(press(w, 2));
  EXPECT_EQ(win::get_dlg_item(w, 8), nullptr);
  EXPECT_EQ(wizard_current_step(), 2);

  // Opening again raises the one window on its step; a closed one starts over at step 0.
  show_wizard();
  EXPECT_EQ(wizard_current_step(), 2);
  EXPECT_EQ(t::own_foreground_window(), w);
  (void)win::send_message(w, win::wm_close, 0, 0);
  EXPECT_EQ(win::find_window(u"MyrtlewaveWizard", nullptr), nullptr);
  show_wizard();
  EXPECT_EQ(wizard_current_step(), 0);

  // Finish on the last step closes it.
  const win::HWND again = win::find_window(u"MyrtlewaveWizard", nullptr);
  ASSERT_NE(again, nullptr);
  for (int step = 0; step < kWizardSteps - 1; ++step) ASSERT_TRUE(press(again, 1)) << step;
  EXPECT_EQ(shown(again), layout(5));
  ASSERT_TRUE(press(again, 1));
  EXPECT_EQ(win::find_window(u"MyrtlewaveWizard", nullptr), nullptr);
}

// ---- phone-app window --------------------------------------------------------------------------

TEST_P(ProgramWindows, PhoneAppShowsItsCodeAndCopiesTheLink) {
  show_phone_app_window();
  const win::HWND w = win::find_window(u"MyrtlewavePhoneApp", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(client_size(w), (std::pair{404, 581}));
  EXPECT_EQ(shown(w), phone_app_controls(404, 581, true, zh()));
  EXPECT_TRUE(t::dwm_attributes(w).empty());  // the system's own title bar
  const auto views = t::controls_of(w);
  const auto image = std::ranges::find(views, 3, &t::ControlView::id);
  ASSERT_NE(image, views.end());
  EXPECT_NE(image->image, nullptr);
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    const auto colours = text_colours(*painted);
    EXPECT_EQ(colours.at(1), tone_colour(Tone::text));
    EXPECT_EQ(colours.at(2), tone_colour(Tone::text_secondary));
    ASSERT_TRUE(body_of(*painted, 5) && body_of(*painted, 4));
    EXPECT_EQ(body_of(*painted, 5)->fill, tone_colour(Tone::accent));      // Done: accent
    EXPECT_EQ(body_of(*painted, 4)->fill, tone_colour(Tone::background));  // Copy link: plain
  }
  render(w, "phone-app");

  // A clipboard held elsewhere fails the copy; the next press succeeds.
  t::hold_clipboard_elsewhere(true);
  ASSERT_TRUE(press(w, 4));
  EXPECT_EQ(find_id(shown(w), 6)->text, phone_app_copy_text(false, zh()));
  t::hold_clipboard_elsewhere(false);
  ASSERT_TRUE(press(w, 4));
  EXPECT_EQ(find_id(shown(w), 6)->text, phone_app_copy_text(true, zh()));
  EXPECT_EQ(t::clipboard_text(), utf8_to_utf16_lossy(phone_app_store_page()));

  show_phone_app_window();
  EXPECT_EQ(win::find_window(u"MyrtlewavePhoneApp", nullptr), w);
  ASSERT_TRUE(press(w, 5));
  EXPECT_EQ(win::find_window(u"MyrtlewavePhoneApp", nullptr), nullptr);
}

// Each opening makes the QR code's bitmap afresh; each closing frees it.
TEST_P(ProgramWindows, PhoneAppLeavesNoBitmapBehind) {
  const std::size_t before = t::live_gdi_objects();
  for (int i = 0; i < 20; ++i) {
    show_phone_app_window();
    const win::HWND w = win::find_window(u"MyrtlewavePhoneApp", nullptr);
    ASSERT_NE(w, nullptr);
    (void)win::send_message(w, win::wm_close, 0, 0);
    ASSERT_EQ(win::find_window(u"MyrtlewavePhoneApp", nullptr), nullptr);
  }
  EXPECT_EQ(t::live_gdi_objects(), before);
}

// ---- settings window ---------------------------------------------------------------------------

std::vector<std::string> g_forgotten;
bool g_camera_ready = false;

// This build's hooks over the stand-in's files, with the phone, camera and update slots faked.
SettingsHooks test_settings_hooks() {
  SettingsHooks h = system_settings_hooks();
  h.paired_phones = [] { return std::vector<std::string>{"Ada's iPhone"}; };
  h.forget_phone = [](std::string_view name) { g_forgotten.emplace_back(name); };
  h.camera_ready = [] { return g_camera_ready; };
  h.install_camera = [] {
    g_camera_ready = true;
    return std::optional<SettingsNotice>();
  };
  h.check_for_updates = [] {};
  h.forwarding_on = [] { return notify_relay::enabled(); };
  return h;
}

TEST_P(ProgramWindows, SettingsRebuildsFromItsHooksAndDrawsItsCheckRows) {
  g_forgotten.clear();
  g_camera_ready = false;
  set_settings_hooks_factory(test_settings_hooks);
  show_settings();
  const win::HWND w = win::find_window(u"MyrtlewaveSettings", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(settings_hooks_installed());
  EXPECT_EQ(shown(w), settings_controls(read_settings_view(), zh()));
  EXPECT_EQ(find_id(shown(w), 12)->rect.bottom - find_id(shown(w), 12)->rect.top, 56);
  const int forget_top = find_id(shown(w), 14)->rect.top;

  // Forwarding on: its row draws the accent box with the tick; start at login stays an empty box.
  ASSERT_TRUE(press(w, 16));
  EXPECT_EQ(settings_get_forward_notifications(), true);
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    const auto& row = painted->controls.at(16);
    const auto box = std::ranges::find(row, std::string("round_rect"), &t::PaintOpView::op);
    ASSERT_NE(box, row.end());
    EXPECT_EQ(box->fill, tone_colour(Tone::accent));
    EXPECT_EQ(box->outline, tone_colour(Tone::accent));
    EXPECT_EQ(box->rect.right - box->rect.left, 16);
    EXPECT_EQ(box->ellipse_w, 5);
    std::vector<std::array<int, 4>> lines;
    for (const auto& op : row)
      if (op.op == "line") {
        EXPECT_EQ(op.outline, tone_colour(Tone::on_accent));
        EXPECT_EQ(op.pen_width, 2);
        lines.push_back({op.rect.left, op.rect.top, op.rect.right, op.rect.bottom});
      }
    const int l = box->rect.left;
    const int top = box->rect.top;
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], (std::array{l + 4, top + 8, l + 7, top + 11}));
    EXPECT_EQ(lines[1], (std::array{l + 7, top + 11, l + 12, top + 4}));
    const auto text = std::ranges::find(row, std::string("draw_text"), &t::PaintOpView::op);
    ASSERT_NE(text, row.end());
    EXPECT_EQ(text->rect.left, box->rect.left + 26);
    EXPECT_EQ(text->text_colour, tone_colour(Tone::text));

    const auto& login = painted->controls.at(19);
    EXPECT_TRUE(std::ranges::none_of(login, [](const auto& op) { return op.op == "line"; }));
    const auto login_box = std::ranges::find(login, std::string("round_rect"), &t::PaintOpView::op);
    ASSERT_NE(login_box, login.end());
    EXPECT_EQ(login_box->fill, tone_colour(Tone::background));
    EXPECT_EQ(login_box->outline, tone_colour(Tone::border));

    const auto colours = text_colours(*painted);
    EXPECT_EQ(colours.at(132), tone_colour(Tone::text));
    EXPECT_EQ(colours.at(100), tone_colour(Tone::text_secondary));
    ASSERT_TRUE(body_of(*painted, 10));
    EXPECT_EQ(body_of(*painted, 10)->fill, tone_colour(Tone::background));  // plain form
    expect_palette_background(w, *painted);
  }
  render(w, "settings");
  ASSERT_TRUE(press(w, 16));
  EXPECT_EQ(settings_get_forward_notifications(), false);

  // An empty name keeps a notice under the box; " Teams " is stored trimmed, the list grows to
  // 96 and the rows below move down 40; "teams" is already listed.
  ASSERT_TRUE(press(w, 10));
  const std::string empty_notice = zh() ? "名字不能为空。" : "The name cannot be empty.";
  EXPECT_TRUE(has_text(shown(w), empty_notice));
  ASSERT_TRUE(t::type_text(win::get_dlg_item(w, 13), u" Teams "));
  ASSERT_TRUE(press(w, 10));
  EXPECT_EQ(notify_relay::load_config().denylist, std::vector<std::string>{"Teams"});
  EXPECT_NE(read_file_text(fs::path(root_ / "AppData" / "Myrtlewave" / "notify-relay.json")).find("\"Teams\""),
            std::string::npos);
  EXPECT_EQ(settings_notice(), std::nullopt);
  EXPECT_EQ(find_id(shown(w), 13)->text, "");
  EXPECT_EQ(find_id(shown(w), 12)->items, std::vector<std::string>{"Teams"});
  EXPECT_EQ(find_id(shown(w), 12)->rect.bottom - find_id(shown(w), 12)->rect.top, 96);
  EXPECT_EQ(find_id(shown(w), 14)->rect.top, forget_top + 40);
  ASSERT_TRUE(t::type_text(win::get_dlg_item(w, 13), u"teams"));
  ASSERT_TRUE(press(w, 10));
  EXPECT_EQ(settings_notice(), (SettingsNotice{"已经在列表里了。", "That is already in the list."}));
  EXPECT_EQ(find_id(shown(w), 13)->text, "teams");  // kept for another try
  EXPECT_EQ(shown(w), settings_controls(read_settings_view(), zh()));

  // Remove and Forget act on the selected line only.
  ASSERT_TRUE(press(w, 14));
  EXPECT_TRUE(g_forgotten.empty());
  ASSERT_TRUE(t::select_line(win::get_dlg_item(w, 15), 0));
  ASSERT_TRUE(press(w, 14));
  EXPECT_EQ(g_forgotten, std::vector<std::string>{"Ada's iPhone"});
  ASSERT_TRUE(t::select_line(win::get_dlg_item(w, 12), 0));
  ASSERT_TRUE(press(w, 11));
  EXPECT_TRUE(notify_relay::load_config().denylist.empty());

  // Change steps the quality: Automatic → 720p, saved as 1280 720 30.
  ASSERT_TRUE(press(w, 18));
  EXPECT_EQ(load_stream_quality(), (CameraFormat{1280, 720, 30}));
  const std::string quality = zh() ? "画质：720p（点此切换）" : "Quality: 720p (click to change)";
  EXPECT_TRUE(has_text(shown(w), quality));

  // The camera's install button leaves once the camera is ready.
  if (find_id(shown(w), 17)) {
    ASSERT_TRUE(press(w, 17));
    EXPECT_EQ(find_id(shown(w), 17), nullptr);
  }

  // A failed interactive update check shows its line in the open window with no click.
  {
    update::CheckServices s = update::system_check_services();
    s.fetch = [](std::string_view) -> std::expected<std::vector<std::uint8_t>, std::string> {
      return std::unexpected("connection refused");
    };
    s.notice = [](const std::string&) {};
    s.err = [](std::string_view) {};
    s.busy = [] { return false; };
    update::check_for_update(true, s);
  }
  (void)t::dispatch_pending();
  const std::string failed = zh() ? "检查更新失败（详情见日志）。" : "The update check failed — see the log.";
  EXPECT_TRUE(has_text(shown(w), failed));
  EXPECT_EQ(shown(w), settings_controls(read_settings_view(), zh()));

  // Opening again keeps the window, its table and controls; closing drops the table.
  const auto before = shown(w);
  show_settings();
  EXPECT_EQ(win::find_window(u"MyrtlewaveSettings", nullptr), w);
  EXPECT_EQ(shown(w), before);
  ASSERT_TRUE(press(w, 20));
  EXPECT_EQ(win::find_window(u"MyrtlewaveSettings", nullptr), nullptr);
  EXPECT_FALSE(settings_hooks_installed());
}

// ---- self-check panel --------------------------------------------------------------------------

TEST_P(ProgramWindows, SelfCheckFollowsTheSnapshotOnItsTimerAndLeavesNothingBehind) {
  const auto chooser = [this](std::string_view a, std::string_view b) { return zh() ? a : b; };
  t::use_virtual_clock(133'000'000'000'000'000ull);
  show_selfcheck();
  const win::HWND w = win::find_window(u"MyrtlewaveSelfCheck", nullptr);
  ASSERT_NE(w, nullptr);
  EXPECT_TRUE(selfcheck_hook_installed());
  const auto waiting = net::live_check_lines({}, chooser);
  EXPECT_EQ(shown(w), selfcheck_controls(waiting, zh()));
  EXPECT_EQ(t::timers(), (std::vector<t::TimerView>{{w, 1, 200}}));
  show_selfcheck();
  EXPECT_EQ(t::timers().size(), 1u);  // raised, no second timer
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    const auto colours = text_colours(*painted);
    for (int title : {100, 200, 300, 400}) EXPECT_EQ(colours.at(title), tone_colour(Tone::text)) << title;
    EXPECT_EQ(colours.at(101), tone_colour(Tone::text_secondary));
    EXPECT_EQ(colours.at(40), tone_colour(Tone::text_faint));
    expect_palette_background(w, *painted);
  }

  // A phone streaming keys: the keyboard card turns OK in `good` at the next tick.
  StreamStats s;
  s.phone_name = "iPhone";
  s.last_key = "A";
  s.last_key_at = Clock::now();
  store_status_snapshot(s);
  t::advance_virtual_clock(250 * 10'000);
  (void)t::dispatch_pending();
  const auto report = net::live_check_lines(selfcheck_summary(s, Clock::now()), chooser);
  EXPECT_EQ(find_id(shown(w), 200)->text, zh() ? "键盘   ·   正常" : "Keyboard   ·   OK");
  EXPECT_EQ(shown(w), selfcheck_controls(report, zh()));
  {
    const auto painted = t::paint_window(w);
    ASSERT_TRUE(painted);
    EXPECT_EQ(text_colours(*painted).at(200), tone_colour(Tone::good));
  }
  render(w, "selfcheck");

  ASSERT_TRUE(press(w, 30));
  EXPECT_EQ(win::find_window(u"MyrtlewaveSelfCheck", nullptr), nullptr);
  EXPECT_TRUE(t::timers().empty());
  EXPECT_FALSE(selfcheck_hook_installed());

  // A second opening starts a new timer and installs the callback again.
  show_selfcheck();
  EXPECT_EQ(t::timers().size(), 1u);
  EXPECT_TRUE(selfcheck_hook_installed());
  (void)win::send_message(win::find_window(u"MyrtlewaveSelfCheck", nullptr), win::wm_close, 0, 0);
  EXPECT_TRUE(t::timers().empty());
}

INSTANTIATE_TEST_SUITE_P(LanguagesAndPalettes, ProgramWindows,
                         ::testing::Combine(::testing::Bool(), ::testing::Bool()), [](const auto& info) {
                           return std::string(std::get<0>(info.param) ? "Chinese" : "English") +
                                  (std::get<1>(info.param) ? "Dark" : "Light");
                         });

}  // namespace
}  // namespace mw::app
