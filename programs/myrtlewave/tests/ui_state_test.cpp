#include "mw/app/ui_state.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <stdexcept>
#include <thread>

#include "features/preferences.hpp"
#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {
namespace {

namespace fs = std::filesystem;

class UiStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-ui-state-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  void break_lock(const UiHandle& ui) {
    EXPECT_THROW(ui.update([](UiState&) { throw std::runtime_error("writer died"); }), std::runtime_error);
  }
  win::testing::SimulatedMachine machine_;
  fs::path dir;
};

TEST_F(UiStateTest, SettersUnderABrokenLockDropTheirValue) {
  const std::function<void(const UiHandle&)> setters[] = {
      [](const UiHandle& ui) { set_stats_rows(ui, {{"Latency", "5 ms"}}); },
      [](const UiHandle& ui) { ui_set_feature_state(ui, protocol::FeatureStateSnapshot{}); },
      [](const UiHandle& ui) { ui_set_viewers(ui, {{7, true}}, "clear"); },
      [](const UiHandle& ui) { ui_set_share_text(ui, "Sharing"); },
      [](const UiHandle& ui) { ui_set_recording(ui, true); },
      [](const UiHandle& ui) { ui_set_autostart(ui, true); },
      [](const UiHandle& ui) { ui_mark_file_received(ui); },
      [](const UiHandle& ui) { ui_set_preview_open(ui, true); },
      [](const UiHandle& ui) { ui_set_vcam_on(ui, true); },
      [](const UiHandle& ui) { ui_set_phone_mic_playback(ui, true); },
  };
  for (const auto& set : setters) {
    UiHandle ui;
    set(ui);  // a working lock takes the value
    UiHandle broken;
    break_lock(broken);
    set(broken);  // returns normally, keeps nothing
    EXPECT_FALSE(broken.snapshot());
    broken.lock->broken = false;  // look inside: the record kept its first contents
    const UiState kept = *broken.snapshot();
    EXPECT_TRUE(kept.stats_rows.empty() && kept.viewers.empty() && !kept.share_text && !kept.phone_features &&
                !kept.recording && !kept.autostart && !kept.file_received && !kept.preview_open && !kept.vcam_on &&
                !kept.phone_mic_playback);
  }
  UiHandle broken;
  ui_set_recording(broken, true);
  broken.update([](UiState& s) { s.status_report = "report"; s.pending_balloon.emplace("t", "b"); });
  break_lock(broken);
  EXPECT_EQ(clone_locked_text(broken), "");
  EXPECT_FALSE(take_pending_balloon(broken));
  EXPECT_EQ(clone_share_code(broken), ShareCodeState{NotSharing{}});
}

TEST_F(UiStateTest, BalloonIsTakenOnce) {
  UiHandle ui;
  ui.update([](UiState& s) { s.pending_balloon.emplace("Recording saved", "a.mp4"); });
  EXPECT_EQ(take_pending_balloon(ui), std::pair(std::string("Recording saved"), std::string("a.mp4")));
  EXPECT_FALSE(take_pending_balloon(ui));
}

TEST_F(UiStateTest, WithoutATrayTheSettersWorkAndTheChannelIsClosed) {
  auto [ui, commands] = new_ui_handle();
  ui_set_viewers(ui, {}, "auto");
  ui_set_autostart(ui, true);
  EXPECT_TRUE(ui.copy().autostart);
  EXPECT_EQ(ui.copy().quality_tier, "auto");
  EXPECT_EQ(commands.try_recv().error(), RecvStatus::Closed);
  // No window: nothing is posted and nothing fails.
  request_share_window(ui);
  release_tray(ui);
  EXPECT_EQ(win::testing::call_count("post_message"), 0u);
}

TEST_F(UiStateTest, PostsGoToTheWindowInTheCellUntilItIsTaken) {
  win::WNDCLASSEXW wc{};
  wc.cbSize = sizeof(wc);
  wc.lpfnWndProc = [](win::HWND, win::UINT, win::WPARAM, win::LPARAM) -> win::LRESULT { return 0; };
  wc.lpszClassName = u"UiStateTest";
  ASSERT_NE(win::register_class_ex(&wc), 0);
  win::HWND window = win::create_window_ex(0, u"UiStateTest", u"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
  UiHandle ui;
  ui.window->window = window;
  request_share_window(ui);
  release_tray(ui);
  EXPECT_EQ(ui.window->window.load(), nullptr);
  request_share_window(ui);  // nothing: the window was let go
  win::MSG msg{};
  std::vector<win::UINT> posted;
  for (int i = 0; i < 2 && win::get_message(&msg, nullptr, 0, 0) > 0; ++i) posted.push_back(msg.message);
  EXPECT_EQ(posted, (std::vector<win::UINT>{kWmShowShareWindow, kWmTrayClose}));
  EXPECT_EQ(win::testing::call_count("post_message"), 2u);
}

TEST_F(UiStateTest, FirstFeatureStateNotesThePhoneOnce) {
  UiHandle ui;
  ui_set_feature_state(ui, std::nullopt);
  EXPECT_FALSE(load_devices().phone_connected_once);
  ui_set_feature_state(ui, protocol::FeatureStateSnapshot{.camera_on = true});
  EXPECT_TRUE(load_devices().phone_connected_once);
  EXPECT_TRUE(ui.copy().phone_features->camera_on);
  // Already noted: the file is not written again.
  const auto path = *devices_path();
  const auto before = fs::last_write_time(path);
  fs::last_write_time(path, before - std::chrono::hours(1));
  ui_set_feature_state(ui, protocol::FeatureStateSnapshot{});
  EXPECT_EQ(fs::last_write_time(path), before - std::chrono::hours(1));
  ui_set_feature_state(ui, std::nullopt);
  EXPECT_FALSE(ui.copy().phone_features);
}

}  // namespace
}  // namespace mw::app
