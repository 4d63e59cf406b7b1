// Test helpers for message bodies: the body text of an encoded frame, checked against its
// header, and decoding from text.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "mw/base/bytes.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::protocol::testing {

// The payload of `frame` as text; fails the test unless the frame is one whole frame of `kind`.
inline std::string frame_body(const mw::Bytes& frame, FrameKind kind) {
  if (frame.size() < kFrameHeaderSize) {
    ADD_FAILURE() << "frame shorter than its header";
    return {};
  }
  const std::uint32_t length = (std::uint32_t{frame[0]} << 24) | (std::uint32_t{frame[1]} << 16) |
                               (std::uint32_t{frame[2]} << 8) | std::uint32_t{frame[3]};
  EXPECT_EQ(length, frame.size() - 4) << "length field";
  EXPECT_EQ(frame[4], static_cast<std::uint8_t>(kind)) << "kind byte";
  return std::string(frame.begin() + kFrameHeaderSize, frame.end());
}

template <class Decoder>
auto decode_text(Decoder decoder, std::string_view text) {
  return decoder(mw::as_bytes(text));
}

}  // namespace mw::protocol::testing
