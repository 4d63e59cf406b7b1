// The BGRA → I420 conversion one pair of rows at a time, for callers that produce their rows
// one by one (a scaled capture converts each pair as soon as it is scaled, so the scaled
// picture is never held as BGRA).
#pragma once

#include <cstddef>
#include <cstdint>

#include "mw/base/bgrx_420.hpp"

namespace mw::mirror {

using mw::bgrx420::RowPair;  // two BGRA rows, their luma rows and the chroma row they share

// `width` pixels of each row (even): the same integers as bgra_to_i420.
void convert_row_pair(const RowPair& rows, std::size_t width);

// Where rows 2k and 2k + 1 of a width x height I420 picture starting at `i420` go, reading
// from `a` and `b`.
RowPair i420_row_pair(const std::uint8_t* a, const std::uint8_t* b, std::uint8_t* i420, std::size_t width,
                      std::size_t height, std::size_t k);

}  // namespace mw::mirror
