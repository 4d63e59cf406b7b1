// BGRx rows as the YCbCr that a 4:2:0 JPEG stores, so the encoder is handed its planes as they
// are and does no colour conversion or chroma averaging of its own.
//
// The weights are the encoder's own integer ones (16 fractional bits: 0.29900 is 19595 / 65536,
// and so on), luma rounded half up, chroma with the bias that keeps 255.5 from reaching 256. A
// chroma sample is worked out from its 2 x 2 block's summed channels (Cb and Cr are linear in
// them), rounded once, where the encoder rounds each pixel and then their mean: at most one
// level apart.
#pragma once

#include <cstddef>
#include <cstdint>

#include "mw/base/bgrx_420.hpp"

namespace mw::os::detail {

// `width` pixels of each row (`u` takes Cb, `v` Cr), written out to `padded_width` luma samples
// (even) and half as many chroma samples: the columns past the picture repeat its last pixel, as
// the encoder pads a partial block.
void bgrx_rows_to_ycc420(const mw::bgrx420::RowPair& rows, std::size_t width, std::size_t padded_width);

}  // namespace mw::os::detail
