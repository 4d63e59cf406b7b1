// Window ids and app ids from arbitrary bytes: nothing may crash, and whatever parses comes
// back in canonical form that parses to the same numbers.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "mw/os/windows.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto id = mw::os::parse_window_id(text)) {
    if (mw::os::parse_window_id(mw::os::window_id_text(id->pid, id->handle)) != id) std::abort();
    if (text.find_first_not_of("+0123456789:") != std::string_view::npos) std::abort();
  }
  if (auto pid = mw::os::parse_app_id(text)) {
    if (!text.starts_with("pid:")) std::abort();
    if (mw::os::parse_app_id(mw::os::app_id_text(*pid)) != pid) std::abort();
  }
  return 0;
}
