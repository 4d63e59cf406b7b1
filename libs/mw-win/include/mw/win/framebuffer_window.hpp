// A minimal framebuffer window: a plain window that shows a buffer of 32-bit 0x00RRGGBB pixels
// stretched to its client area, for the camera preview. It belongs to the thread that opened
// it; presenting processes that thread's pending messages.
//
// Simulated: the window is one of this process's own windows (class "MwFramebufferWindow"),
// so the script sees, renders and closes it like the others; "press" with Escape holds the
// Escape key down in it, and closing it (WM_CLOSE) ends is_open. The presentation limit waits
// on the stand-in clock (mw/win/clock.hpp). open, present and set_title are fault-injectable
// as framebuffer_open, framebuffer_present.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "mw/win/windowing.hpp"

namespace mw::win {

struct FramebufferOptions {
  bool title_bar = true;
  bool resizable = true;
  bool borderless = false;
  bool topmost = false;
  bool transparency = false;
  int scale = 1;
  bool stretch = true;
};

class FramebufferWindow {
 public:
  // A window with a client area of width x height, shown at once; the error says why not.
  static std::expected<FramebufferWindow, std::string> open(std::string_view title, std::size_t width,
                                                            std::size_t height, const FramebufferOptions& options);
  FramebufferWindow(FramebufferWindow&&) noexcept;
  FramebufferWindow& operator=(FramebufferWindow&&) noexcept;
  ~FramebufferWindow();  // closes the window

  // The least time between two presentations (none: no limit); present waits for the rest.
  void limit_update_rate(std::optional<std::chrono::nanoseconds> interval);
  bool is_open() const;
  bool is_escape_down() const;
  // Shows `pixels` (width x height, rows top-down, stride = width) and processes pending messages.
  std::expected<void, std::string> present(std::span<const std::uint32_t> pixels, std::size_t width,
                                           std::size_t height);
  HWND native_handle() const;

  struct State;  // the stand-in's record of the window

 private:
  explicit FramebufferWindow(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace mw::win
