// Element references from arbitrary bytes: nothing may crash, and whatever parses is exactly the
// text that its parts write back, so no two texts name the same element.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "mw/os/screen_ref.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto ref = mw::os::parse_element_ref(text)) {
    if ("snap:" + ref->observation_id + "#" + std::to_string(ref->index) != text) std::abort();
  }
  return 0;
}
