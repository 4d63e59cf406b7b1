#include "mw/win/format_message.hpp"

#include <utility>

#include "machine.hpp"

namespace mw::win {

std::optional<std::u16string> format_message_from_system(DWORD code) {
  if (detail::enter_call("format_message")) return std::nullopt;
  // HRESULTs of the Win32 facility read as their Win32 code, as the system's table has them.
  if ((code & 0xFFFF0000u) == 0x80070000u) code &= 0xFFFFu;
  static const std::pair<DWORD, const char16_t*> kTexts[] = {
      {0, u"The operation completed successfully."},
      {2, u"The system cannot find the file specified."},
      {5, u"Access is denied."},
      {6, u"The handle is invalid."},
      {8, u"Not enough memory resources are available to process this command."},
      {14, u"Not enough memory resources are available to complete this operation."},
      {87, u"The parameter is incorrect."},
      {1223, u"The operation was canceled by the user."},
      {0x80004001u, u"Not implemented"},
      {0x80004002u, u"No such interface supported"},
      {0x80004003u, u"Invalid pointer"},
      {0x80004005u, u"Unspecified error"},
      {0x8000000Bu, u"The operation attempted to access data outside the valid range"},
      {0x8000000Eu, u"A method was called at an unexpected time."},
      {0x80040154u, u"Class not registered"},
      {0x800401F0u, u"CoInitialize has not been called."},
  };
  for (const auto& [known, text] : kTexts) {
    if (known == code) return std::u16string(text) + u"\r\n";
  }
  return std::nullopt;
}

}  // namespace mw::win
