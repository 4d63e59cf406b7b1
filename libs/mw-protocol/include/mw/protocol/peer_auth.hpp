// Peer proofs of the handshake and the session's transport key. Both sides prove they hold
// the pairing token with an HMAC over the two nonces; the key is derived from the same inputs.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace mw::protocol {

// The phone's proof (the `mac` of SessionReply).
inline constexpr std::string_view kServerProofLabel = "myrtlewave-v1-server";
// The PC's proof (the `mac` of ClientProof).
inline constexpr std::string_view kClientProofLabel = "myrtlewave-v1-client";
// HKDF info of the transport key.
inline constexpr std::string_view kTransportKeyLabel = "myrtlewave-transport-v1";

// Base64 of HMAC-SHA256 keyed with the token text over
// label 00 pc_id 00 hello_nonce 00 reply_nonce (texts as sent, not decoded).
std::string peer_proof(std::string_view label, std::string_view key, std::string_view pc_id,
                       std::string_view hello_nonce, std::string_view reply_nonce);

// True only for equal length and bytes; the bytes are compared in constant time.
bool proofs_match(std::string_view expected, std::string_view received);

// HKDF-SHA256: salt = hello_nonce then reply_nonce, input = token text, info = the transport
// label, 32 bytes out. One key serves both directions.
std::array<std::uint8_t, 32> derive_transport_key(std::string_view token,
                                                  std::string_view hello_nonce,
                                                  std::string_view reply_nonce);

// Base64 of 32 bytes from the system random generator (44 characters); a new one per hello.
std::string make_hello_nonce();

}  // namespace mw::protocol
