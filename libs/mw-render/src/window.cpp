#include "mw/render/window.hpp"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <thread>

#include <fmt/format.h>

#include "mw/base/text.hpp"

namespace mw::render {

void resize_preview_buffer(PreviewBuffer& buffer, std::size_t width, std::size_t height) {
  if (width == buffer.width && height == buffer.height && buffer.pixels.size() == width * height) return;
  if (height != 0 && width > std::numeric_limits<std::size_t>::max() / sizeof(std::uint32_t) / height) {
    // A picture whose size overflows is a broken decoder, not a state to recover from.
    std::abort();
  }
  std::vector<std::uint32_t> fresh(width * height);
  if (!buffer.pixels.empty()) {
    buffer.retired.push_back(std::move(buffer.pixels));
    if (buffer.retired.size() > kRetiredBuffers) buffer.retired.pop_front();
  }
  buffer.pixels = std::move(fresh);
  buffer.width = width;
  buffer.height = height;
}

std::string PreviewStatus::copy() {
  std::lock_guard guard(mutex);
  return poisoned ? std::string() : text;
}

void PreviewStatus::set(std::string value) {
  std::lock_guard guard(mutex);
  text = std::move(value);
}

std::string preview_size_title(std::string_view base_title, std::size_t width, std::size_t height) {
  return fmt::format("{} — {}x{}", base_title, width, height);
}

void run_preview_window(std::string_view base_title, const std::shared_ptr<vcam::LatestFrameSlot>& slot,
                        const std::atomic<bool>& stop, PreviewStatus& status, const WindowFacility& facility,
                        const std::function<void(std::string_view)>& err) {
  PreviewBuffer buffer;
  auto opened = facility.open(base_title, kPreviewWidth, kPreviewHeight, FramebufferOptions{});
  if (!opened) {
    err(fmt::format("could not open preview window: {}\n", opened.error()));
    return;
  }
  std::unique_ptr<FramebufferWindow> window = std::move(*opened);
  window->limit_update_interval(kPresentIntervalNs);
  auto set_title = [&](const std::string& title) {
    if (facility.set_title) facility.set_title(window->native_handle(), utf8_to_utf16_lossy(title));
  };

  std::size_t last_width = 0, last_height = 0;
  bool shown = false;
  while (window->is_open() && !window->escape_down() && !stop.load()) {
    if (vcam::SharedFrame frame = slot ? vcam::latest_frame(*slot) : nullptr) {
      if (frame->width != last_width || frame->height != last_height) {
        resize_preview_buffer(buffer, frame->width, frame->height);
        set_title(preview_size_title(base_title, frame->width, frame->height));
        last_width = frame->width;
        last_height = frame->height;
      }
      // A frame whose pixels do not match its size is not copied: the buffer keeps its content.
      if (frame->pixels.size() == buffer.pixels.size()) {
        std::copy(frame->pixels.begin(), frame->pixels.end(), buffer.pixels.begin());
        shown = true;
      }
    } else if (!shown) {
      // Every pass until the first picture, so the title follows the status text.
      set_title(fmt::format("{} — {}", base_title, status.copy()));
      std::fill(buffer.pixels.begin(), buffer.pixels.end(), kPreviewIdleColour);
    }
    if (auto presented = window->present(buffer.pixels.data(), buffer.width, buffer.height); !presented) {
      err(fmt::format("preview window update failed: {}\n", presented.error()));
      break;
    }
    if (facility.sleep_between_passes)
      facility.sleep_between_passes();
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(16));
  }
}

}  // namespace mw::render
