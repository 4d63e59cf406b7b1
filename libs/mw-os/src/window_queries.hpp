// Internal: the small window queries that the window list and the app list share.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "mw/base/text.hpp"
#include "mw/win/desktop.hpp"

namespace mw::os::detail {

// The window's owning process, 0 for a window that no longer exists.
inline std::uint32_t owner_of(win::HWND window) {
  win::DWORD pid = 0;
  win::get_window_thread_process_id(window, &pid);
  return pid;
}

// The process that owns the foreground window, 0 when there is none.
inline std::uint32_t foreground_pid() {
  win::HWND fg = win::get_foreground_window();
  return fg == nullptr ? 0 : owner_of(fg);
}

// The window's title, or absent when it has none (GetWindowTextLengthW not above 0); an
// unpaired surrogate becomes U+FFFD.
inline std::optional<std::string> window_title(win::HWND window) {
  const int length = win::get_window_text_length(window);
  if (length <= 0) return std::nullopt;
  std::u16string buffer(static_cast<std::size_t>(length) + 1, u'\0');
  const int copied = win::get_window_text(window, buffer.data(), length + 1);
  buffer.resize(static_cast<std::size_t>(std::clamp(copied, 0, length)));
  return mw::utf16_to_utf8_lossy(buffer);
}

}  // namespace mw::os::detail
