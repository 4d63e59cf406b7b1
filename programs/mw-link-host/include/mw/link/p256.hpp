// ECDSA over P-256 with SHA-256, in the forms a browser's Web Crypto speaks: raw 64-byte r||s
// signatures and 91-byte DER SubjectPublicKeyInfo public keys. The arithmetic is our own.
//
// Anything that touches a secret scalar (key derivation, the nonce multiplication, the final
// signing step) is constant-time: complete projective formulas, a fixed 4-bit window with a
// table scan instead of an indexed load, and masked carries. Verification works on public data
// only and takes the faster variable-time Jacobian path.
#pragma once
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

namespace mw::link {

// An unsigned 256-bit number, least significant 64-bit limb first.
using U256 = std::array<std::uint64_t, 4>;
// A public point as X then Y, 32 bytes each, big-endian; 64 zero bytes mean "no point".
using PublicPoint = std::array<std::uint8_t, 64>;
// r then s, 32 bytes each, big-endian.
using Signature = std::array<std::uint8_t, 64>;
// DER SubjectPublicKeyInfo of an uncompressed P-256 point.
using Spki = std::array<std::uint8_t, 91>;

inline constexpr std::array<std::uint8_t, 26> kSpkiPrefix = {
    0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x02, 0x01,
    0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00};

// 64 hexadecimal digits (either case) to a number; none for any other text.
std::optional<U256> parse_hex_u256(std::string_view hex);
U256 u256_from_be(std::span<const std::uint8_t, 32> bytes);
std::array<std::uint8_t, 32> u256_to_be(const U256& v);

// The group order n.
const U256& p256_order();

// A secret scalar 1 <= k < n from the system random generator (whose failure ends the
// process); none only after 64 rejected draws.
std::optional<U256> random_scalar();

// d·G; 64 zero bytes when d is 0 or a multiple of n. Constant-time in d.
PublicPoint public_key_from_secret(const U256& d);

// Signs SHA-256(message) with a fresh random nonce per attempt (no low-s rule); none when d is
// out of range or 16 attempts gave nothing.
std::optional<Signature> ecdsa_sign(const U256& d, std::span<const std::uint8_t> message);
std::optional<Signature> ecdsa_sign(const U256& d, std::string_view message);

// True only for a 64-byte signature with 0 < r, s < n over a point on the curve (coordinates
// below p). High-s signatures are accepted; DER signatures fail by their length.
bool ecdsa_verify(std::span<const std::uint8_t> point, std::span<const std::uint8_t> message,
                  std::span<const std::uint8_t> signature);

// A 91-byte SubjectPublicKeyInfo with the fixed prefix, 04 and a point on the curve; none for
// anything else (bare points, compressed points, other curves, trailing bytes).
std::optional<PublicPoint> decode_public_key(std::span<const std::uint8_t> spki);
Spki encode_spki(const PublicPoint& point);

// Whether X, Y (both below p) satisfy the curve equation.
bool is_on_curve(const PublicPoint& point);

}  // namespace mw::link
