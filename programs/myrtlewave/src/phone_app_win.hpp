// The phone-app window: a QR code of the phone app's store page, a short explanation, a button
// that copies the page's address and a Done button. Lives on the tray thread.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "control_layout.hpp"

namespace mw::app {

// The store page: the QR code's content and what Copy link puts on the clipboard.
std::string_view phone_app_store_page();
// The QR image stored in the program: a 310 × 310 RGBA PNG.
std::span<const std::uint8_t> phone_app_qr_png();

std::string phone_app_window_title(bool chinese);
// The children in a client area of width × height; `image` false leaves the QR code out.
std::vector<ControlSpec> phone_app_controls(int width, int height, bool image, bool chinese);
Tone phone_app_text_tone(int id);
// The window, on the tray thread: opens it, or raises the open one.
void show_phone_app_window();

// The text control 6 shows after Copy link.
std::string_view phone_app_copy_text(bool copied, bool chinese);

}  // namespace mw::app
