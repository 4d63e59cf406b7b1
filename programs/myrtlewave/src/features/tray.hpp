// The tray thread: the notification-area icon and the hidden window whose procedure is the
// program's user-interface switchboard. Other threads write the UI state and post the window
// one of the application messages (ui_state.hpp); the tray sends commands back.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "features/tray_commands.hpp"
#include "mw/app/ui_state.hpp"
#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"

namespace mw::app {

// Runs `body` on a new detached thread; throws std::system_error when no thread can start.
using ThreadStarter = std::function<void(std::function<void()> body)>;
void start_detached_thread(std::function<void()> body);

// Starts the tray thread ("mw-tray"); when it cannot start, the handle still works and the
// command channel is closed.
std::pair<UiHandle, Receiver<TrayCommand>> start_tray(TrayServices services,
                                                      const ThreadStarter& start_thread = start_detached_thread);

// The thread body: window, icon, message loop. Returns when the window is gone or a step of
// the start failed.
void run_tray_thread(TrayWindowContext context);

std::intptr_t tray_wnd_proc(void* window, std::uint32_t message, std::uintptr_t w_param, std::intptr_t l_param);

// "title — status", or the title alone for a blank status; at most 120 characters.
std::string format_tray_tooltip(std::string_view title, std::string_view status);
std::string refresh_tray_tooltip(const TrayWindowContext& context);

// Writes `text` as UTF-16 into `buffer` of `capacity` units: whole characters while they and a
// terminator fit, then zeros to the end.
void copy_to_wide_buffer(char16_t* buffer, std::size_t capacity, std::string_view text);

struct RgbaImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> pixels;  // height rows of width × 4 bytes
};
// Decodes a colour PNG (RGB is widened with opaque alpha); grey images and damaged data fail.
std::expected<RgbaImage, std::string> load_tray_icon(std::span<const std::uint8_t> png);

// The built-in 32 × 32 icon.
std::span<const std::uint8_t> tray_icon_png();

// When the program started, for the menu's "can't find your phone" hint.
void note_program_start(Clock::time_point started);

// Builds, shows and carries out the popup menu (from the icon's mouse message).
void show_tray_menu(void* window);

}  // namespace mw::app
