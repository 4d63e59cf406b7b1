// Every line the main program can send goes through the app-line reader; frame lines also go
// through base64 and the access-unit checks, and lines for viewers through the tagger.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mw/link/app_line.hpp"
#include "mw/link/page_input.hpp"
#include "mw/link/datachannel_messages.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  if (auto parsed = mw::link::parse_app_line(line)) {
    if (auto* frame = std::get_if<mw::link::AppLine::Frame>(&parsed->value)) {
      // An accepted frame always starts with a start code and names a six-digit profile.
      if (frame->unit.data.size() < 5 || frame->unit.profile_level_id.size() != 6) __builtin_trap();
    }
  }
  (void)mw::link::tag_with_viewer(line, 42);
  (void)mw::link::parse_viewer_request(line);
  (void)mw::link::translate_page_input(line);
  return 0;
}
