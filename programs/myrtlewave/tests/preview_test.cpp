// The preview window's thread as the tray's Show/Hide and shutdown drive it.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "features/preview.hpp"
#include "mw/win/desktop.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/windowing.hpp"

namespace mw::app {
namespace {

struct Screen {
  std::atomic<int> opened{0};
  std::atomic<int> open_now{0};
  std::atomic<bool> user_closes{false};  // the next present finds the window closed
  std::atomic<bool> fail_open{false};
};

class FakeWindow : public render::FramebufferWindow {
 public:
  explicit FakeWindow(Screen& s) : s_(s) { ++s_.open_now; }
  ~FakeWindow() override { --s_.open_now; }
  void limit_update_interval(std::uint64_t) override {}
  bool is_open() const override { return !closed_; }
  bool escape_down() const override { return false; }
  std::expected<void, std::string> present(const std::uint32_t*, std::size_t, std::size_t) override {
    if (s_.user_closes.exchange(false)) closed_ = true;
    return {};
  }
  void* native_handle() const override { return nullptr; }

 private:
  Screen& s_;
  bool closed_ = false;
};

render::WindowFacility facility(Screen& s) {
  render::WindowFacility f;
  f.open = [&s](std::string_view, std::size_t, std::size_t, const render::FramebufferOptions&)
      -> std::expected<std::unique_ptr<render::FramebufferWindow>, std::string> {
    ++s.opened;
    if (s.fail_open) return std::unexpected(std::string("no display"));
    return std::make_unique<FakeWindow>(s);
  };
  f.sleep_between_passes = [] { std::this_thread::sleep_for(std::chrono::milliseconds(1)); };
  return f;
}

template <typename F>
bool eventually(F f) {
  for (int i = 0; i < 2000 && !f(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  return f();
}

TEST(Preview, ShowHideKeepsOneWindowAndReopensAfterTheUserClosedIt) {
  Screen s;
  const auto f = facility(s);
  PreviewHandle h = new_preview_handle(vcam::new_frame_slot(), std::make_shared<render::PreviewStatus>());
  start_preview(h, f);
  start_preview(h, f);  // a running window: no second one
  ASSERT_TRUE(eventually([&] { return s.open_now == 1; }));
  EXPECT_EQ(s.opened, 1);

  EXPECT_FALSE(toggle_preview(h, f));  // running: hidden, joined, closed
  EXPECT_FALSE(h.thread.has_value());
  EXPECT_EQ(s.open_now, 0);

  EXPECT_TRUE(toggle_preview(h, f));  // shown again
  ASSERT_TRUE(eventually([&] { return s.open_now == 1; }));
  s.user_closes = true;  // the user closes it: the thread ends but stays held
  ASSERT_TRUE(eventually([&] { return h.ended->load(); }));
  EXPECT_TRUE(h.thread.has_value());
  EXPECT_TRUE(toggle_preview(h, f));  // so Show/Hide shows, rather than hides
  ASSERT_TRUE(eventually([&] { return s.open_now == 1; }));
  EXPECT_EQ(s.opened, 3);
  stop_preview(h);  // shutdown
  EXPECT_EQ(s.open_now, 0);
  stop_preview(h);  // nothing left to stop
}

TEST(Preview, AWindowThatCannotOpenEndsItsThreadAndIsTriedAgain) {
  Screen s;
  s.fail_open = true;
  const auto f = facility(s);
  PreviewHandle h = new_preview_handle(vcam::new_frame_slot(), std::make_shared<render::PreviewStatus>());
  start_preview(h, f);
  ASSERT_TRUE(eventually([&] { return h.ended->load(); }));
  s.fail_open = false;
  EXPECT_TRUE(toggle_preview(h, f));
  ASSERT_TRUE(eventually([&] { return s.open_now == 1; }));
  EXPECT_EQ(s.opened, 2);
  stop_preview(h);
}

// The program's own facility opens the platform's framebuffer window, titles it with the
// waiting status and closes it when the preview stops.
using PreviewWindow = win::test::StandInTest;

TEST_F(PreviewWindow, TheSystemFacilityOpensTitlesAndClosesTheFramebufferWindow) {
  auto status = std::make_shared<render::PreviewStatus>();
  status->text = "Waiting for video…";
  PreviewHandle h = new_preview_handle(vcam::new_frame_slot(), status);
  start_preview(h, system_preview_facility());
  win::HWND window = nullptr;
  ASSERT_TRUE(eventually([&] { return (window = win::find_window(u"MwFramebufferWindow", nullptr)) != nullptr; }));
  std::u16string title;
  ASSERT_TRUE(eventually([&] {
    char16_t text[256] = {};
    title.assign(text, static_cast<std::size_t>(win::get_window_text(window, text, 256)));
    return title.find(u"Waiting for video") != std::u16string::npos;
  })) << std::string(title.begin(), title.end());
  stop_preview(h);
  EXPECT_EQ(win::find_window(u"MwFramebufferWindow", nullptr), nullptr);
}

}  // namespace
}  // namespace mw::app
