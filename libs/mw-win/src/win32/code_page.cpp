// Code page conversion and the user-interface language with the Win32 calls.
#include "mw/win/code_page.hpp"

#include <windows.h>

#include <limits>

#include "mw/win/windowing.hpp"

namespace mw::win {

UINT get_oem_cp() { return ::GetOEMCP(); }

int multi_byte_to_wide_char(UINT code_page, DWORD flags, std::string_view bytes, std::span<char16_t> out) {
  if (bytes.size() > static_cast<std::size_t>(std::numeric_limits<int>::max()) ||
      out.size() > static_cast<std::size_t>(std::numeric_limits<int>::max())) {
    ::SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // char16_t and wchar_t are both UTF-16 units here.
  return ::MultiByteToWideChar(code_page, flags, bytes.data(), static_cast<int>(bytes.size()),
                               out.empty() ? nullptr : reinterpret_cast<wchar_t*>(out.data()),
                               static_cast<int>(out.size()));
}


}  // namespace mw::win
