// SHA-256 (FIPS 180-4), our own code so the credential scheme carries no outside crypto.
#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace mw::link {

using Digest = std::array<std::uint8_t, 32>;

Digest sha256(std::span<const std::uint8_t> message);
Digest sha256(std::string_view message);

// Lower-case hexadecimal, two digits per byte, high nibble first.
std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace mw::link
