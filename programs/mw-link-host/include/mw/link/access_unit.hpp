// Access units from the main program's frame records: the length-prefixed NAL units of one
// picture become Annex-B bytes with the parameter sets in front of an IDR picture.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/bytes.hpp"
#include "mw/link_lines/app_lines.hpp"

namespace mw::json {
class Value;
struct Error;
}  // namespace mw::json

namespace mw::link {

// The frame line's record; the three byte fields are still base64 text.
using Record = link_lines::FrameRecord;

// One picture in Annex-B form (every NAL unit behind 00 00 00 01).
struct AccessUnit {
  Bytes data;
  std::uint64_t timestamp_micros = 0;
  bool key = false;                // holds an IDR slice (NAL type 5)
  std::string profile_level_id;    // SPS bytes 1..3 as six lowercase hex digits
  friend bool operator==(const AccessUnit&, const AccessUnit&) = default;
};

enum class AccessUnitRefusal {
  Record,           // the JSON value is not a valid record
  Base64,           // avcc, sps or pps is not valid padded base64
  ShortSps,         // the SPS has fewer than 4 bytes
  TruncatedLength,  // fewer than 4 bytes where a length prefix is expected
  BadLength,        // a length prefix of 0, or one running past the end
  BadNalUnit,       // empty, forbidden bit set, or type 0
  NoParameterSets,  // an IDR slice without a type-7 SPS and a type-8 PPS
  NoSlice,          // no NAL unit of type 1 to 5
};

std::string_view refusal_text(AccessUnitRefusal reason);

// Missing, duplicate or mistyped fields fail with the JSON reader's error.
std::expected<Record, mw::json::Error> decode_frame_record(const mw::json::Value& value);

std::expected<AccessUnit, AccessUnitRefusal> assemble_access_unit(const Record& record);

std::expected<Bytes, AccessUnitRefusal> annexb_from_length_prefixed(
    std::span<const std::uint8_t> avcc, std::span<const std::uint8_t> sps,
    std::span<const std::uint8_t> pps);

std::expected<Bytes, AccessUnitRefusal> order_access_unit(
    std::span<const std::span<const std::uint8_t>> nal_units, std::span<const std::uint8_t> sps,
    std::span<const std::uint8_t> pps);

// The NAL units of an Annex-B stream (views into it, without start codes). A zero just before a
// four-byte start code belongs to the start code; bytes before the first start code are dropped.
std::vector<std::span<const std::uint8_t>> split_annexb(std::span<const std::uint8_t> stream);

// The low five bits of a NAL unit's first byte; 0 for an empty unit.
inline std::uint8_t nal_type(std::span<const std::uint8_t> nal) {
  return nal.empty() ? 0 : static_cast<std::uint8_t>(nal[0] & 0x1f);
}

}  // namespace mw::link
