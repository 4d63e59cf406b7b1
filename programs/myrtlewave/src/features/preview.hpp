// The camera preview window: its own thread runs the render library's window loop on the
// latest-frame slot; the main loop starts it at start-up (--preview), shows or hides it from
// the tray, and stops it at shutdown.
#pragma once

#include <atomic>
#include <memory>
#include <thread>

#include "mw/app/app_context.hpp"
#include "mw/render/window.hpp"
#include "mw/vcam/h264_decoder.hpp"

namespace mw::app {

struct PreviewHandle {
  std::shared_ptr<vcam::LatestFrameSlot> slot;
  std::shared_ptr<render::PreviewStatus> status;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // The window thread, and whether its body has returned (closed, Escape or a failure).
  std::optional<std::thread> thread;
  std::shared_ptr<std::atomic<bool>> ended = std::make_shared<std::atomic<bool>>(false);
};

PreviewHandle new_preview_handle(std::shared_ptr<vcam::LatestFrameSlot> slot,
                                 std::shared_ptr<render::PreviewStatus> status);
// Starts the window thread unless the handle holds one (running or ended).
void start_preview(PreviewHandle& handle, const render::WindowFacility& facility);
// Sets the stop flag and joins the thread; nothing without one.
void stop_preview(PreviewHandle& handle);
// Show/Hide: a running window is stopped; otherwise an ended thread is released and the window
// starts. True when the window is now shown.
bool toggle_preview(PreviewHandle& handle, const render::WindowFacility& facility);

// The thread body: the base title in the user's language, then the loop.
void preview_window_thread(const PreviewHandle& handle, const render::WindowFacility& facility);

// The platform's framebuffer window.
render::WindowFacility system_preview_facility();

struct PreviewFeature {
  PreviewHandle handle;
  render::WindowFacility facility = system_preview_facility();

  // Start-up: the handle on the camera's slot, and the window when the command line asks.
  void start(AppContext& app, std::shared_ptr<vcam::LatestFrameSlot> slot,
             std::shared_ptr<render::PreviewStatus> status);
  // The tray's Show/Hide command.
  void toggle(AppContext& app);
  void shut_down() { stop_preview(handle); }
};

}  // namespace mw::app
