#include "features/tray.hpp"

#include <gtest/gtest.h>
#include <png.h>

#include <chrono>
#include <mutex>
#include <system_error>
#include <thread>

#include <fmt/format.h>

#include "mw/app/app_context.hpp"
#include "mw/app/language.hpp"
#include "mw/win/testing.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {
namespace {

using namespace std::chrono_literals;
namespace wt = win::testing;

template <typename F>
bool eventually(F&& f) {
  for (int i = 0; i < 2500; ++i) {
    if (f()) return true;
    std::this_thread::sleep_for(2ms);
  }
  return false;
}

// The tray thread on the simulated desktop, its lines and commands collected.
class TrayThread : public ::testing::Test {
 protected:
  void SetUp() override {
    set_chinese_ui(false);
    wt::set_environment_override("MW_TRAY_TRACE", std::nullopt);
  }
  void TearDown() override {
    if (thread.joinable()) finish();
  }
  void start() {
    auto [sender, receiver] = unbounded_channel<TrayCommand>();
    commands = std::move(receiver);
    TrayWindowContext context;
    context.ui = ui;
    context.commands = std::move(sender);
    context.output = {[this](std::string_view s) { add(s); }, [this](std::string_view s) { add(s); }};
    done = false;
    thread = std::thread([this, context = std::move(context)]() mutable {
      run_tray_thread(std::move(context));
      done = true;
    });
  }
  bool started() {
    return eventually([&] { return ui.window->window.load() != nullptr; });
  }
  // Ends the thread however far it came.
  void finish() {
    release_tray(ui);
    // A menu or box left open by a failed check would hold the thread.
    while (!done) {
      (void)wt::choose_menu_item(0);
      (void)wt::answer_message_box(win::idok);
      std::this_thread::sleep_for(1ms);
    }
    thread.join();
  }
  void add(std::string_view s) {
    std::lock_guard lock(mutex);
    lines.emplace_back(s);
  }
  std::vector<std::string> seen() {
    std::lock_guard lock(mutex);
    return lines;
  }
  std::vector<TrayCommand> sent() {
    std::vector<TrayCommand> out;
    while (auto c = commands.try_recv()) out.push_back(std::move(*c));
    return out;
  }

  wt::SimulatedMachine machine_;
  UiHandle ui;
  Receiver<TrayCommand> commands;
  std::thread thread;
  std::atomic<bool> done{false};
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST_F(TrayThread, IconTooltipBalloonAndClose) {
  ui.update([](UiState& s) { s.status_text = "connected to Kim's phone"; });
  start();
  ASSERT_TRUE(started());
  auto icons = wt::notify_icons();
  ASSERT_EQ(icons.size(), 1u);
  EXPECT_EQ(icons[0].id, 1u);
  EXPECT_EQ(icons[0].callback, 0x8001u);
  EXPECT_EQ(icons[0].tip, u"Myrtlewave");  // the title alone at first
  EXPECT_NE(icons[0].icon, nullptr);
  EXPECT_EQ(wt::find_own_window(u"MyrtlewaveTray"), ui.window->window.load());

  show_balloon(ui, "Recording saved", "clip.mp4");
  ASSERT_TRUE(eventually([] { return !wt::balloons().empty(); }));
  EXPECT_EQ(wt::notify_icons()[0].tip, u"Myrtlewave — connected to Kim's phone");
  EXPECT_EQ(wt::balloons(), (std::vector<wt::BalloonView>{{u"Recording saved", u"clip.mp4", 1}}));
  post_to_tray(ui, kWmTrayRefresh);  // the balloon was taken: not shown again
  ASSERT_TRUE(eventually([] { return wt::notify_calls().size() >= 4; }));
  EXPECT_EQ(wt::balloons().size(), 1u);

  finish();
  EXPECT_TRUE(wt::notify_icons().empty());
  EXPECT_EQ(commands.try_recv().error(), RecvStatus::Closed);
  EXPECT_EQ(wt::live_counts().windows, 0u);
}

TEST_F(TrayThread, AFailedStepEndsTheThreadWithNothingLeft) {
  for (const char* call : {"get_module_handle", "register_class_ex", "create_window_ex", "shell_notify_icon"}) {
    wt::reset();
    wt::fail_call(call, 5);
    ui = UiHandle{};
    start();
    thread.join();
    EXPECT_EQ(ui.window->window.load(), nullptr) << call;
    EXPECT_EQ(commands.try_recv().error(), RecvStatus::Closed) << call;
    EXPECT_TRUE(wt::notify_icons().empty()) << call;
  }
  // The icon: the drawn one fails, then the stock one too.
  wt::reset();
  wt::fail_call("create_icon_indirect", 5);
  wt::fail_call("load_icon", 5);
  ui = UiHandle{};
  start();
  thread.join();
  EXPECT_EQ(ui.window->window.load(), nullptr);
}

TEST_F(TrayThread, StockIconWhenTheDrawnOneFailsAndNoSessionNotices) {
  wt::fail_call("create_dib_section", 5);
  wt::fail_call("wts_register_session_notification", 5);
  start();
  ASSERT_TRUE(started());
  EXPECT_EQ(wt::call_count("load_icon"), 1u);
  EXPECT_NE(wt::notify_icons()[0].icon, nullptr);
  const auto l = seen();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_TRUE(l[0].starts_with("[tray] session lock notifications unavailable: ")) << l[0];
  // Nothing leaked on the way: the icon alone is alive besides the window.
  EXPECT_EQ(wt::live_counts(), (wt::LiveCounts{1, 0, 1, 0}));
}

TEST_F(TrayThread, SystemMessagesBecomeCommands) {
  start();
  ASSERT_TRUE(started());
  wt::post_power_broadcast(win::pbt_apmsuspend);
  wt::post_power_broadcast(win::pbt_apmresumesuspend);
  wt::post_power_broadcast(win::pbt_apmresumeautomatic);
  wt::post_session_change(win::wts_session_lock);
  wt::post_session_change(3);
  wt::post_session_change(win::wts_session_unlock);
  (void)win::post_message(ui.window->window.load(), kWmStopSharing, 0, 0);
  std::vector<std::size_t> tags;
  ASSERT_TRUE(eventually([&] {
    for (auto& c : sent()) tags.push_back(c.index());
    return tags.size() >= 5;
  }));
  EXPECT_EQ(tags, (std::vector<std::size_t>{11, 11, 12, 13, 16}));
}

TEST_F(TrayThread, MouseOnTheIconOpensTheMenuForUpAndDoubleClicksOnly) {
  start();
  ASSERT_TRUE(started());
  for (win::UINT mouse : {win::wm_rbuttondown, win::wm_mousemove}) ASSERT_TRUE(wt::click_notify_icon(mouse));
  for (win::UINT mouse : {win::wm_lbuttonup, win::wm_lbuttondblclk, win::wm_rbuttonup, win::wm_rbuttondblclk}) {
    ASSERT_TRUE(wt::click_notify_icon(mouse));
    const auto menu = wt::wait_for_menu(5s);
    ASSERT_TRUE(menu) << mouse;
    EXPECT_TRUE(wt::choose_menu_item(0));
  }
  EXPECT_TRUE(eventually([] { return wt::menus_shown() == 4; }));
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(wt::menus_shown(), 4u);
}

TEST_F(TrayThread, TheMenuShowsTheStatusFirstAndCarriesOutTheChoice) {
  ui.update([](UiState& s) {
    s.status_text = "searching…";
    s.phone_features = protocol::FeatureStateSnapshot{.camera_on = true};
  });
  start();
  ASSERT_TRUE(started());
  ASSERT_TRUE(wt::click_notify_icon(win::wm_rbuttonup));
  const auto menu = wt::wait_for_menu(5s);
  ASSERT_TRUE(menu);
  EXPECT_EQ((*menu)[0], (wt::MenuItemView{win::mf_grayed, 0, u"searching…", {}}));
  EXPECT_EQ((*menu)[1].text, u"Status");
  const auto features = std::find_if(menu->begin(), menu->end(), [](const auto& i) { return i.text == u"— Features —"; });
  ASSERT_NE(features, menu->end());
  EXPECT_EQ(features->flags, win::mf_grayed);
  const auto camera = std::find_if(menu->begin(), menu->end(), [](const auto& i) { return i.id == 100; });
  ASSERT_NE(camera, menu->end());
  EXPECT_EQ(camera->flags, win::mf_checked);
  EXPECT_TRUE(wt::choose_menu_item(100));
  std::vector<TrayCommand> got;
  ASSERT_TRUE(eventually([&] {
    for (auto& c : sent()) got.push_back(std::move(c));
    return !got.empty();
  }));
  EXPECT_FALSE(std::get<tray::SetFeature>(got[0]).on);

  // A broken record shows no menu.
  EXPECT_THROW(ui.update([](UiState&) { throw std::runtime_error("x"); }), std::runtime_error);
  ASSERT_TRUE(wt::click_notify_icon(win::wm_rbuttonup));
  EXPECT_FALSE(wt::wait_for_menu(100ms));
  EXPECT_EQ(wt::menus_shown(), 1u);
}

TEST_F(TrayThread, ConnectionReportBoxKeepsTheTrayResponsive) {
  wt::set_message_boxes_modal(true);
  ui.update([](UiState& s) { s.status_report = "Connected over Wi-Fi"; });
  start();
  ASSERT_TRUE(started());
  ASSERT_TRUE(wt::click_notify_icon(win::wm_lbuttonup));
  ASSERT_TRUE(wt::wait_for_menu(5s));
  EXPECT_TRUE(wt::choose_menu_item(118));
  const auto box = wt::wait_for_message_box(5s);
  ASSERT_TRUE(box);
  EXPECT_EQ(*box, (wt::MessageBoxCall{u"Connected over Wi-Fi", u"Myrtlewave", 0x40}));
  wt::post_session_change(win::wts_session_lock);  // handled while the box is open
  ASSERT_TRUE(eventually([&] { return !sent().empty(); }));
  EXPECT_TRUE(wt::answer_message_box(win::idok));
}

TEST_F(TrayThread, TracingAndExplorerRestarts) {
  wt::set_environment_override("MW_TRAY_TRACE", "");
  start();
  ASSERT_TRUE(started());
  wt::restart_explorer();
  ASSERT_TRUE(eventually([] { return wt::notify_icons().size() == 1; }));
  wt::restart_explorer();
  const std::string restarted = "[tray] Explorer restarted — the icon was re-added to the notification area";
  ASSERT_TRUE(eventually([&] {
    const auto l = seen();
    return std::count(l.begin(), l.end(), restarted) == 2;
  }));
  const auto l = seen();
  const win::UINT taskbar = win::register_window_message(u"TaskbarCreated");
  EXPECT_EQ(l[0], fmt::format("[tray] TaskbarCreated = 0x{:04X}", taskbar));
  EXPECT_NE(std::find(l.begin(), l.end(), fmt::format("[tray-msg] 0x{:04X}", taskbar)), l.end());
  EXPECT_EQ(wt::notify_icons().size(), 1u);
  wt::set_environment_override("MW_TRAY_TRACE", std::nullopt);
  const std::size_t before = seen().size();
  post_to_tray(ui, kWmTrayRefresh);
  ASSERT_TRUE(eventually([] {
    const auto calls = wt::notify_calls();
    return calls.back().message == win::nim_modify;
  }));
  EXPECT_EQ(seen().size(), before);
}

TEST_F(TrayThread, LiveCountsReturnToTheBaselineAfterAThousandMenus) {
  ui.update([](UiState& s) { s.stats_rows = {{"Latency", "1 ms"}}; });
  start();
  ASSERT_TRUE(started());
  const wt::LiveCounts baseline = wt::live_counts();
  for (int i = 0; i < 1000; ++i) wt::queue_menu_choice(0);
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(wt::click_notify_icon(win::wm_lbuttonup));
  ASSERT_TRUE(eventually([] { return wt::menus_shown() == 1000; }));
  ASSERT_TRUE(eventually([&] { return wt::live_counts() == baseline; }));
}

// No thread could be made: the closure took the command sender with it, so the main loop sees
// a closed channel; the handle still works, and with an empty cell nothing is ever posted.
TEST(TrayStart, WithoutAThreadTheHandleWorksAndTheCommandChannelIsClosed) {
  auto [ui, commands] = start_tray(TrayServices{}, [](std::function<void()>) {
    throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
  });
  EXPECT_EQ(commands.try_recv().error(), RecvStatus::Closed);
  EXPECT_EQ(ui.window->window.load(), nullptr);
  set_stats_rows(ui, {{"Latency", "5 ms"}});
  EXPECT_EQ(ui.copy().stats_rows, (StatsRows{{"Latency", "5 ms"}}));
  show_balloon(ui, "Recording saved", "clip.mp4");
  release_tray(ui);
}

TEST(TrayTooltip, TitleAndStatus) {
  const std::string three_hundred(300, 'x');
  struct Case {
    std::string status;
    std::string tip;
  };
  const Case cases[] = {
      {"", "Myrtlewave"},
      {" \t\u3000", "Myrtlewave"},
      {"connected", "Myrtlewave — connected"},
      {three_hundred, "Myrtlewave — " + std::string(107, 'x')},
      {std::string(200, 'x') + "连", "Myrtlewave — " + std::string(107, 'x')},
  };
  for (const auto& c : cases) EXPECT_EQ(format_tray_tooltip("Myrtlewave", c.status), c.tip) << c.status.size();
}

TEST(TrayTooltip, WideBufferKeepsWholeCharactersAndZeroFills) {
  struct Case {
    std::size_t capacity;
    std::string text;
    std::u16string expected;
  };
  const Case cases[] = {
      {8, "", u""},
      {8, "abc", u"abc"},
      {4, "abcdef", u"abc"},
      {5, "abc😀", u"abc"},  // the pair would leave no room for the terminator
      {6, "abc😀", u"abc😀"},
      {64, std::string(70, 'T'), std::u16string(63, u'T')},
  };
  for (const auto& c : cases) {
    std::vector<char16_t> buffer(c.capacity, u'#');
    copy_to_wide_buffer(buffer.data(), buffer.size(), c.text);
    EXPECT_EQ(std::u16string(buffer.data()), c.expected);
    for (std::size_t i = c.expected.size(); i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0) << i;
  }
}

std::vector<std::uint8_t> encode_png(std::uint32_t format, int channels) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = 2;
  image.height = 1;
  image.format = format;
  const std::vector<std::uint8_t> pixels(static_cast<std::size_t>(2 * channels), 200);
  png_alloc_size_t size = 0;
  EXPECT_TRUE(png_image_write_to_memory(&image, nullptr, &size, 0, pixels.data(), 0, nullptr));
  std::vector<std::uint8_t> out(size);
  EXPECT_TRUE(png_image_write_to_memory(&image, out.data(), &size, 0, pixels.data(), 0, nullptr));
  out.resize(size);
  return out;
}

TEST(TrayIcon, ColourTypes) {
  const auto rgb = load_tray_icon(encode_png(PNG_FORMAT_RGB, 3));
  ASSERT_TRUE(rgb);
  EXPECT_EQ(rgb->pixels, (std::vector<std::uint8_t>{200, 200, 200, 255, 200, 200, 200, 255}));
  const auto rgba = load_tray_icon(encode_png(PNG_FORMAT_RGBA, 4));
  ASSERT_TRUE(rgba);
  EXPECT_EQ(rgba->pixels, std::vector<std::uint8_t>(8, 200));
  EXPECT_FALSE(load_tray_icon(encode_png(PNG_FORMAT_GRAY, 1)));
  EXPECT_FALSE(load_tray_icon(encode_png(PNG_FORMAT_GA, 2)));
  const std::vector<std::uint8_t> damaged = {0x89, 'P', 'N', 'G', 1, 2, 3};
  EXPECT_FALSE(load_tray_icon(damaged));
  const auto own = load_tray_icon(tray_icon_png());
  ASSERT_TRUE(own);
  EXPECT_EQ(own->width, 32u);
  EXPECT_EQ(own->height, 32u);
  EXPECT_EQ(own->pixels.size(), 32u * 32u * 4u);
}

}  // namespace
}  // namespace mw::app
