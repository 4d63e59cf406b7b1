#pragma once
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "mw/base/bytes.hpp"

namespace mw {

// Standard alphabet ("+" and "/"), "=" padding.
std::string base64_encode(std::span<const std::uint8_t> data);

// Strict: the length must be a multiple of 4, padding exactly as the encoder writes it, no
// character outside the alphabet, no white space, and the unused bits of the last group zero.
// The error names what is wrong (for the JSON reader's message).
std::expected<Bytes, std::string> base64_decode(std::string_view text);

}  // namespace mw
