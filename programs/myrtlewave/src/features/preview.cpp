#include "features/preview.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/app/output.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/win/controls.hpp"
#include "mw/win/framebuffer_window.hpp"

namespace mw::app {

PreviewHandle new_preview_handle(std::shared_ptr<vcam::LatestFrameSlot> slot,
                                 std::shared_ptr<render::PreviewStatus> status) {
  PreviewHandle h;
  h.slot = std::move(slot);
  h.status = std::move(status);
  return h;
}

void preview_window_thread(const PreviewHandle& handle, const render::WindowFacility& facility) {
  const std::string_view title = chinese_ui() ? "Myrtlewave 预览" : "Myrtlewave Preview";
  render::run_preview_window(title, handle.slot, *handle.stop, *handle.status, facility,
                             [](std::string_view text) {
                               if (text.ends_with('\n')) text.remove_suffix(1);
                               err_line(text);
                             });
}

void start_preview(PreviewHandle& handle, const render::WindowFacility& facility) {
  if (handle.thread) return;
  handle.stop->store(false);
  handle.ended->store(false);
  // The thread shares the handle's slot, flags and status, never the handle itself.
  PreviewHandle shared = new_preview_handle(handle.slot, handle.status);
  shared.stop = handle.stop;
  shared.ended = handle.ended;
  // A thread that cannot start throws: that is fatal, as for every thread of the program.
  handle.thread.emplace([shared = std::move(shared), facility] {
    preview_window_thread(shared, facility);
    shared.ended->store(true);
  });
}

void stop_preview(PreviewHandle& handle) {
  if (!handle.thread) return;
  handle.stop->store(true);
  std::thread thread = std::move(*handle.thread);
  handle.thread.reset();
  if (thread.joinable()) thread.join();
}

bool toggle_preview(PreviewHandle& handle, const render::WindowFacility& facility) {
  if (handle.thread && !handle.ended->load()) {
    stop_preview(handle);
    return false;
  }
  if (handle.thread) {
    // Ended by the user or a failure: released, then shown again.
    if (handle.thread->joinable()) handle.thread->join();
    handle.thread.reset();
  }
  start_preview(handle, facility);
  return true;
}

namespace {

// The platform layer's framebuffer window behind the preview loop's six operations.
class PlatformFramebuffer final : public render::FramebufferWindow {
 public:
  explicit PlatformFramebuffer(win::FramebufferWindow window) : window_(std::move(window)) {}
  void limit_update_interval(std::uint64_t nanoseconds) override {
    window_.limit_update_rate(std::chrono::nanoseconds(nanoseconds));
  }
  bool is_open() const override { return window_.is_open(); }
  bool escape_down() const override { return window_.is_escape_down(); }
  std::expected<void, std::string> present(const std::uint32_t* pixels, std::size_t width,
                                           std::size_t height) override {
    return window_.present(std::span(pixels, width * height), width, height);
  }
  void* native_handle() const override { return window_.native_handle(); }

 private:
  win::FramebufferWindow window_;
};

}  // namespace

render::WindowFacility system_preview_facility() {
  render::WindowFacility f;
  f.open = [](std::string_view title, std::size_t width, std::size_t height, const render::FramebufferOptions& o)
      -> std::expected<std::unique_ptr<render::FramebufferWindow>, std::string> {
    const win::FramebufferOptions options{.title_bar = o.title_bar,
                                          .resizable = o.resizable,
                                          .borderless = o.borderless,
                                          .topmost = o.topmost,
                                          .transparency = o.transparent,
                                          .scale = 1,
                                          .stretch = o.stretch_to_client};
    auto window = win::FramebufferWindow::open(title, width, height, options);
    if (!window) return std::unexpected(std::move(window.error()));
    return std::make_unique<PlatformFramebuffer>(std::move(*window));
  };
  f.set_title = [](void* native, const std::u16string& title) {
    win::set_window_text(static_cast<win::HWND>(native), title.c_str());
  };
  return f;
}

void PreviewFeature::start(AppContext& app, std::shared_ptr<vcam::LatestFrameSlot> slot,
                           std::shared_ptr<render::PreviewStatus> status) {
  handle = new_preview_handle(std::move(slot), std::move(status));
  if (app.options.preview) start_preview(handle, facility);
  ui_set_preview_open(app.ui, handle.thread.has_value());
}

void PreviewFeature::toggle(AppContext& app) {
  const bool shown = toggle_preview(handle, facility);
  ui_set_preview_open(app.ui, shown);
  app.output.out(fmt::format("  {} {}", pick_text("preview window", "预览窗口"),
                             shown ? pick_text("shown", "已显示") : pick_text("hidden", "已隐藏")));
}

}  // namespace mw::app
