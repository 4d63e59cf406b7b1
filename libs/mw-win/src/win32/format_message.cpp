// The system's text for an error code with FormatMessageW.
#include "mw/win/format_message.hpp"

#include <windows.h>

namespace mw::win {

std::optional<std::u16string> format_message_from_system(DWORD code) {
  wchar_t* text = nullptr;
  const DWORD units = ::FormatMessageW(
      FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ALLOCATE_BUFFER, nullptr, code,
      0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  if (units == 0 || !text) {
    if (text) ::LocalFree(text);
    return std::nullopt;
  }
  std::u16string out(text, text + units);
  ::LocalFree(text);
  return out;
}

}  // namespace mw::win
