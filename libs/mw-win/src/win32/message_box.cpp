// The message box with the Win32 call.
#include "mw/win/message_box.hpp"

#include "wide.hpp"

namespace mw::win {

int message_box(HWND owner, std::u16string_view text, std::u16string_view caption, UINT type) {
  return ::MessageBoxW(static_cast<::HWND>(owner), detail::wide(text).c_str(), detail::wide(caption).c_str(), type);
}

}  // namespace mw::win
