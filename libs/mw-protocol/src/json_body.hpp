// Shared by the message sources: a described record as a frame body, and back.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "mw/base/bytes.hpp"
#include "mw/base/json.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::protocol::detail {

template <class T>
mw::Bytes frame_record(FrameKind kind, const T& record) {
  const std::string text = mw::json::to_string(record);
  return encode_frame(kind, mw::as_bytes(text));
}

template <class T>
std::expected<T, mw::json::Error> read_record(std::span<const std::uint8_t> payload) {
  return mw::json::from_string<T>(mw::as_text(payload));
}

}  // namespace mw::protocol::detail
