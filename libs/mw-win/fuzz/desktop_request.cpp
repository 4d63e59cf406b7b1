// Any line on the desktop-control socket is read without failing; an accepted request keeps
// its numbers in their ranges.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mw/win/desktop_control.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto r = mw::win::parse_desktop_request(line)) {
    if (r->number < 0 || r->number > 60000) __builtin_trap();
  }
  return 0;
}
