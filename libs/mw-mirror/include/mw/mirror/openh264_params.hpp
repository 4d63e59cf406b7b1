// The mirror's encoder settings as the OpenH264 set-up's, for a picture size. Only the encoder,
// its tests and the benchmarks include this: it brings in the library's header.
#pragma once

#include <cstdint>

#include "mw/mirror/encoder.hpp"
#include "mw/mirror/openh264_encoder.hpp"

namespace mw::mirror {

OpenH264Settings openh264_settings(const EncoderSettings& settings, std::uint32_t width, std::uint32_t height);

}  // namespace mw::mirror
