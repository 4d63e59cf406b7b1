#include "mw/link/access_unit.hpp"

#include <fmt/format.h>

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"

namespace mw::link {
namespace {

constexpr std::uint8_t kStartCode[4] = {0, 0, 0, 1};

void append_unit(Bytes& out, std::span<const std::uint8_t> nal) {
  out.insert(out.end(), std::begin(kStartCode), std::end(kStartCode));
  out.insert(out.end(), nal.begin(), nal.end());
}

}  // namespace

std::string_view refusal_text(AccessUnitRefusal reason) {
  switch (reason) {
    case AccessUnitRefusal::Record: return "record";
    case AccessUnitRefusal::Base64: return "base64";
    case AccessUnitRefusal::ShortSps: return "short SPS";
    case AccessUnitRefusal::TruncatedLength: return "truncated length";
    case AccessUnitRefusal::BadLength: return "bad length";
    case AccessUnitRefusal::BadNalUnit: return "bad NAL unit";
    case AccessUnitRefusal::NoParameterSets: return "no parameter sets";
    case AccessUnitRefusal::NoSlice: return "no slice";
  }
  return "record";
}

std::expected<Record, mw::json::Error> decode_frame_record(const mw::json::Value& value) {
  return link_lines::read_frame_record(value);
}

std::expected<AccessUnit, AccessUnitRefusal> assemble_access_unit(const Record& record) {
  auto avcc = mw::base64_decode(record.avcc);
  if (!avcc) return std::unexpected(AccessUnitRefusal::Base64);
  auto sps = mw::base64_decode(record.sps);
  if (!sps) return std::unexpected(AccessUnitRefusal::Base64);
  auto pps = mw::base64_decode(record.pps);
  if (!pps) return std::unexpected(AccessUnitRefusal::Base64);
  // Every frame needs the SPS: the profile-level-id comes from it.
  if (sps->size() < 4) return std::unexpected(AccessUnitRefusal::ShortSps);

  AccessUnit unit;
  unit.profile_level_id = fmt::format("{:02x}{:02x}{:02x}", (*sps)[1], (*sps)[2], (*sps)[3]);
  auto data = annexb_from_length_prefixed(*avcc, *sps, *pps);
  if (!data) return std::unexpected(data.error());
  unit.data = std::move(*data);
  for (auto nal : split_annexb(unit.data)) {
    if (!nal.empty() && nal_type(nal) == 5) {
      unit.key = true;
      break;
    }
  }
  unit.timestamp_micros = record.timestamp_micros;
  return unit;
}

std::expected<Bytes, AccessUnitRefusal> annexb_from_length_prefixed(
    std::span<const std::uint8_t> avcc, std::span<const std::uint8_t> sps,
    std::span<const std::uint8_t> pps) {
  std::vector<std::span<const std::uint8_t>> units;
  std::size_t at = 0;
  while (at < avcc.size()) {
    if (avcc.size() - at < 4) return std::unexpected(AccessUnitRefusal::TruncatedLength);
    const std::uint32_t len = (std::uint32_t{avcc[at]} << 24) | (std::uint32_t{avcc[at + 1]} << 16) |
                              (std::uint32_t{avcc[at + 2]} << 8) | std::uint32_t{avcc[at + 3]};
    at += 4;
    if (len == 0 || len > avcc.size() - at) return std::unexpected(AccessUnitRefusal::BadLength);
    units.push_back(avcc.subspan(at, len));
    at += len;
  }
  return order_access_unit(units, sps, pps);
}

std::expected<Bytes, AccessUnitRefusal> order_access_unit(
    std::span<const std::span<const std::uint8_t>> nal_units, std::span<const std::uint8_t> sps,
    std::span<const std::uint8_t> pps) {
  bool has_slice = false;
  bool has_idr = false;
  std::size_t total = 0;
  for (auto nal : nal_units) {
    if (nal.empty() || (nal[0] & 0x80) != 0 || nal_type(nal) == 0)
      return std::unexpected(AccessUnitRefusal::BadNalUnit);
    const auto type = nal_type(nal);
    has_slice = has_slice || (type >= 1 && type <= 5);
    has_idr = has_idr || type == 5;
    total += 4 + nal.size();
  }
  if (!has_slice) return std::unexpected(AccessUnitRefusal::NoSlice);

  Bytes out;
  if (has_idr) {
    if (sps.empty() || nal_type(sps) != 7 || pps.empty() || nal_type(pps) != 8)
      return std::unexpected(AccessUnitRefusal::NoParameterSets);
    out.reserve(total + 8 + sps.size() + pps.size());
    append_unit(out, sps);
    append_unit(out, pps);
    // The record's parameter sets replace any the picture carries in band.
    for (auto nal : nal_units) {
      const auto type = nal_type(nal);
      if (type != 7 && type != 8) append_unit(out, nal);
    }
  } else {
    out.reserve(total);
    for (auto nal : nal_units) append_unit(out, nal);
  }
  return out;
}

std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> s) {
  std::vector<std::span<const std::uint8_t>> units;
  const std::size_t n = s.size();
  if (n < 3) return units;
  std::optional<std::size_t> unit_start;
  std::size_t j = 0;
  while (j + 3 <= n) {
    std::size_t code = 0;
    if (j + 4 <= n && s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 0 && s[j + 3] == 1)
      code = 4;
    else if (s[j] == 0 && s[j + 1] == 0 && s[j + 2] == 1)
      code = 3;
    if (code == 0) {
      ++j;
      continue;
    }
    if (unit_start) {
      std::size_t end = j;
      if (code == 4 && j > 0 && s[j - 1] == 0) end = j - 1;
      if (end > *unit_start) units.push_back(s.subspan(*unit_start, end - *unit_start));
    }
    j += code;
    unit_start = j;
  }
  if (unit_start && *unit_start < n) units.push_back(s.subspan(*unit_start));
  return units;
}

}  // namespace mw::link
