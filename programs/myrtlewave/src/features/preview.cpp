#include "features/preview.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"
#include "mw/app/output.hpp"
#include "mw/app/ui_state.hpp"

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

render::WindowFacility system_preview_facility() {
  render::WindowFacility f;
  // Until the platform layer offers a framebuffer window, opening fails with its reason and the
  // thread ends after its one line.
  f.open = [](std::string_view, std::size_t, std::size_t, const render::FramebufferOptions&)
      -> std::expected<std::unique_ptr<render::FramebufferWindow>, std::string> {
    return std::unexpected(std::string("no framebuffer window on this system"));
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
