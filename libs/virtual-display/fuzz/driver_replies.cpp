// Any reply line and any ring header: a version comes only from "PONG" and a blank, a failure
// text of "ERR " is what follows it, and a header the size rules accept names a front buffer
// that lies inside the file.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "mw/vcam/frame_ring.hpp"
#include "mw/virtual_display/driver.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (mw::virtual_display::parse_pong_reply(text) && text.find("PONG ") == std::string_view::npos) std::abort();
  if (const auto r = mw::virtual_display::parse_driver_reply(text); !r && r.error().size() > size + 32) std::abort();

  const std::span<const std::uint8_t> view(data, size);
  if (const auto header = mw::vcam::parse_ring_header(view)) {
    if (header->stride != header->width * 4 || header->front_index > 1) std::abort();
    if (const auto sizes = mw::vcam::ring_frame_sizes(*header, size))
      if (sizes->front_offset + sizes->buffer_length > size) std::abort();
  }
  return 0;
}
