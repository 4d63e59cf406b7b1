// The preview window's loop: the newest decoded picture on a minimal framebuffer window, about
// sixty times a second, with the picture size (or, before the first picture, the connection
// status) in the title. The window facility is passed in, so the loop runs the same on the
// platform's framebuffer window and on a test's recorder.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "mw/vcam/h264_decoder.hpp"

namespace mw::render {

inline constexpr std::uint32_t kPreviewWidth = 960;
inline constexpr std::uint32_t kPreviewHeight = 540;
inline constexpr std::size_t kRetiredBuffers = 4;
// The surface shown before the first picture: red 0x10, green 0x10, blue 0x14.
inline constexpr std::uint32_t kPreviewIdleColour = 0x00101014;
// 60 presentations a second at most.
inline constexpr std::uint64_t kPresentIntervalNs = 16'666'668;

// The picture the window shows, and the buffers it replaced: a presented buffer stays valid
// until four later size changes have replaced it.
struct PreviewBuffer {
  std::vector<std::uint32_t> pixels = std::vector<std::uint32_t>(std::size_t{kPreviewWidth} * kPreviewHeight);
  std::deque<std::vector<std::uint32_t>> retired;  // oldest first
  std::size_t width = kPreviewWidth;
  std::size_t height = kPreviewHeight;
};

// A zero-filled buffer of the new size unless the size is unchanged; the old one retires.
void resize_preview_buffer(PreviewBuffer& buffer, std::size_t width, std::size_t height);

struct FramebufferOptions {
  bool title_bar = true;
  bool resizable = true;
  bool borderless = false;
  bool topmost = false;
  bool transparent = false;
  bool stretch_to_client = true;
};

// The six operations the loop asks of the platform's framebuffer window.
class FramebufferWindow {
 public:
  virtual ~FramebufferWindow() = default;  // closes the window
  virtual void limit_update_interval(std::uint64_t nanoseconds) = 0;
  virtual bool is_open() const = 0;
  virtual bool escape_down() const = 0;
  // Shows `pixels` (0x00RRGGBB, rows packed), handles pending messages and waits for the rest
  // of the presentation interval.
  virtual std::expected<void, std::string> present(const std::uint32_t* pixels, std::size_t width,
                                                   std::size_t height) = 0;
  virtual void* native_handle() const = 0;
};

struct WindowFacility {
  std::function<std::expected<std::unique_ptr<FramebufferWindow>, std::string>(
      std::string_view title, std::size_t width, std::size_t height, const FramebufferOptions& options)>
      open;
  // The system's window-title call on the native handle.
  std::function<void(void* native, const std::u16string& title)> set_title;
  // Between passes; a test passes one that does not wait.
  std::function<void()> sleep_between_passes;
};

// The line the title shows before the first picture, shared with the main loop.
struct PreviewStatus {
  std::mutex mutex;
  bool poisoned = false;
  std::string text;
  // A copy, empty when a writer failed while holding the lock.
  std::string copy();
  void set(std::string value);
};

// The loop; returns when the window was closed, Escape was held, `stop` was set or the window
// failed. Diagnostics go to `err`.
void run_preview_window(std::string_view base_title, const std::shared_ptr<vcam::LatestFrameSlot>& slot,
                        const std::atomic<bool>& stop, PreviewStatus& status, const WindowFacility& facility,
                        const std::function<void(std::string_view)>& err);

// "base — 1280x720".
std::string preview_size_title(std::string_view base_title, std::size_t width, std::size_t height);

}  // namespace mw::render
