#include "mw/mirror/h264.hpp"

#include <algorithm>

namespace mw::mirror {
namespace {

int nal_type(const Bytes& unit) { return unit.front() & 0x1F; }

}  // namespace

std::expected<Bytes, AccessUnitError> pack_length_prefixed(std::span<const Bytes> units) {
  std::size_t total = 0;
  for (const auto& u : units) {
    if (u.empty() || (u.front() & 0x80) != 0 || nal_type(u) == 0) return std::unexpected(AccessUnitError::BadNalUnit);
    total += u.size() + 4;
  }
  if (std::none_of(units.begin(), units.end(), [](const Bytes& u) { return nal_type(u) >= 1 && nal_type(u) <= 5; }))
    return std::unexpected(AccessUnitError::NoSliceUnit);
  Bytes out;
  out.reserve(total);
  for (const auto& u : units) {
    const auto n = static_cast<std::uint32_t>(u.size());
    out.insert(out.end(), {static_cast<std::uint8_t>(n >> 24), static_cast<std::uint8_t>(n >> 16),
                           static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
    out.insert(out.end(), u.begin(), u.end());
  }
  return out;
}

AccessUnitResult package_access_unit(H264Encoder& encoder, std::span<const Bytes> units) {
  if (units.empty()) return std::nullopt;
  bool is_idr = false;
  for (const auto& u : units) {
    if (u.empty()) continue;
    if (nal_type(u) == 7) encoder.sps = u;
    if (nal_type(u) == 8) encoder.pps = u;
    if (nal_type(u) == 5) is_idr = true;
  }
  if (encoder.sps.empty() || encoder.pps.empty()) return std::unexpected(AccessUnitError::MissingParameterSets);
  auto avcc = pack_length_prefixed(units);
  if (!avcc) return std::unexpected(avcc.error());
  return EncodedAccessUnit{std::move(*avcc), encoder.sps, encoder.pps, is_idr};
}

AccessUnitResult encode_access_unit(H264Encoder& encoder, std::span<const std::uint8_t> bgra, std::uint32_t width,
                                    std::uint32_t height) {
  const auto units = encode_to_nals(encoder, bgra, width, height);
  return package_access_unit(encoder, units);
}

AccessUnitResult encode_access_unit(H264Encoder& encoder, const I420View& picture) {
  const auto units = encode_i420(encoder, picture);
  return package_access_unit(encoder, units);
}

}  // namespace mw::mirror
