// The encoder settings as OpenH264's extended parameters, for a picture size. Only the encoder
// and its tests include this: it brings in the library's header.
#pragma once

#include <wels/codec_api.h>

#include <cstdint>

#include "mw/mirror/encoder.hpp"

namespace mw::mirror {

// Overwrites the table's fields of `params` (which start as the library's defaults).
void apply_encoder_settings(const EncoderSettings& settings, std::uint32_t width, std::uint32_t height,
                            SEncParamExt& params);

}  // namespace mw::mirror
