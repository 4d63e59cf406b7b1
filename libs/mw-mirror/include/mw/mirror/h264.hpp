// One encoded picture packaged for the link host: its NAL units each behind a 32-bit
// big-endian length, with copies of the encoder's latest parameter sets.
#pragma once

#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "mw/mirror/encoder.hpp"

namespace mw::mirror {

struct EncodedAccessUnit {
  Bytes avcc;
  Bytes sps;
  Bytes pps;
  bool is_idr = false;
  bool operator==(const EncodedAccessUnit&) const = default;
};

enum class AccessUnitError {
  BadNalUnit,            // an empty unit, the forbidden bit set, or NAL type 0
  MissingParameterSets,  // no SPS or no PPS seen yet by this encoder
  NoSliceUnit,           // no unit of type 1 to 5
};

// Nothing when the encoder gave no units (a refused or skipped picture).
using AccessUnitResult = std::optional<std::expected<EncodedAccessUnit, AccessUnitError>>;

std::expected<Bytes, AccessUnitError> pack_length_prefixed(std::span<const Bytes> units);

// One picture's units into an access unit, updating the encoder's parameter-set cache.
AccessUnitResult package_access_unit(H264Encoder& encoder, std::span<const Bytes> units);

// encode_to_nals, then package_access_unit.
AccessUnitResult encode_access_unit(H264Encoder& encoder, std::span<const std::uint8_t> bgra, std::uint32_t width,
                                    std::uint32_t height);
// encode_i420, then package_access_unit.
AccessUnitResult encode_access_unit(H264Encoder& encoder, const I420View& picture);

}  // namespace mw::mirror
