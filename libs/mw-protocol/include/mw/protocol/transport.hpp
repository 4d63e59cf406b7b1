// Sealed payloads: nonce (4 zero bytes + u64 big-endian counter), ChaCha20-Poly1305 ciphertext,
// 16-byte tag; the frame's kind byte is the associated data. The receiver keeps a replay window.
#pragma once
#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>

#include "mw/base/bytes.hpp"

namespace mw::protocol {

using TransportKey = std::array<std::uint8_t, 32>;

inline constexpr std::size_t kSealNonceSize = 12;
inline constexpr std::size_t kSealTagSize = 16;
inline constexpr std::size_t kSealOverhead = kSealNonceSize + kSealTagSize;
// How far below the highest opened counter a counter may still open.
inline constexpr std::uint64_t kReplayWindow = 1024;
// Above this many remembered counters, the ones outside the window are pruned.
inline constexpr std::size_t kReplaySeenLimit = 4096;

namespace detail {
// Owns one OpenSSL cipher context, created on first use and reused: creating one per frame
// costs more than sealing a small payload. It holds no state between calls (the key and nonce
// are set on every call), so a copy simply starts with a context of its own.
class CipherContext {
 public:
  CipherContext() noexcept;
  CipherContext(const CipherContext&) noexcept;
  CipherContext& operator=(const CipherContext&) noexcept;
  CipherContext(CipherContext&&) noexcept;
  CipherContext& operator=(CipherContext&&) noexcept;
  ~CipherContext();

  // The OpenSSL objects, created when first needed.
  struct State;
  State& state();

 private:
  std::unique_ptr<State> state_;
};

// AEAD_CHACHA20_POLY1305 (RFC 8439) with any associated data; sealed payloads use it with the
// frame's kind byte. Encrypts `data` to `out` (data.size() bytes; may be data itself) and
// writes the 16-byte tag.
void aead_seal(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
               std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> data, std::uint8_t* out,
               std::span<std::uint8_t, 16> tag);
// aead_seal over `data` in place.
void aead_seal_in_place(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                        std::span<const std::uint8_t, 12> nonce,
                        std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                        std::span<std::uint8_t, 16> tag);
// Checks the tag (in constant time) before decrypting; nothing when it does not match.
std::optional<mw::Bytes> aead_open(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                                   std::span<const std::uint8_t, 12> nonce,
                                   std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t, 16> tag);

}  // namespace detail

struct TransportSender {
  TransportKey key{};
  std::uint64_t next_counter = 0;
  detail::CipherContext cipher;

  TransportSender() = default;
  explicit TransportSender(const TransportKey& k) : key(k) {}
};

struct TransportReceiver {
  std::unordered_set<std::uint64_t> seen;
  std::uint64_t highest = 0;
  TransportKey key{};
  detail::CipherContext cipher;
};

enum class OpenError : std::uint8_t {
  Malformed = 0,  // shorter than the nonce and tag
  Replay = 1,     // counter already opened in this session
  TooOld = 2,     // counter more than 1024 below the highest opened
  Auth = 3,       // tag mismatch: wrong key, altered bytes or wrong kind byte
};

// Display text: the name.
std::string_view open_error_text(OpenError e);

// nonce || ciphertext || tag for the given counter. Uses a context of its own; seal_frame
// reuses the sender's.
mw::Bytes seal_payload(const TransportKey& key, std::uint64_t counter, std::uint8_t kind,
                       std::span<const std::uint8_t> plaintext);

// `frame` is one whole frame as encode_frame built it (at least 5 bytes; its length field is
// not consulted). Returns a frame of the same kind whose payload is sealed under the sender's
// next counter, and advances the counter.
mw::Bytes seal_frame(TransportSender& sender, std::span<const std::uint8_t> frame);
// The size of that sealed frame.
constexpr std::size_t sealed_frame_size(std::size_t frame_size) { return frame_size + kSealOverhead; }
// seal_frame written into `out` (at least sealed_frame_size bytes), for a writer that gathers
// several sealed frames in one buffer it keeps. Returns the bytes written.
std::size_t seal_frame_to(TransportSender& sender, std::span<const std::uint8_t> frame,
                          std::span<std::uint8_t> out);

// Frames gathered for one write, sealed one after another into a buffer kept from batch to
// batch: a writer that finds several frames queued sends them with one write, and sealing
// allocates nothing once the buffer has grown to the largest batch.
class SealedBatch {
 public:
  // Seals `frame` (as seal_frame) after the frames already gathered.
  void add(TransportSender& sender, std::span<const std::uint8_t> frame);
  std::span<const std::uint8_t> bytes() const { return {buffer_.data(), used_}; }
  std::size_t size() const { return used_; }
  void clear() { used_ = 0; }

 private:
  mw::Bytes buffer_;  // its size only grows, so the bytes past used_ are never filled again
  std::size_t used_ = 0;
};

// Key set, counter 0.
TransportSender new_transport_sender(const TransportKey& key);
// Key set, empty window, highest 0 (so the peer's first counter, 0, opens).
TransportReceiver new_transport_receiver(const TransportKey& key);

// The plaintext, or why the payload was refused. A refusal leaves the receiver unchanged.
std::expected<mw::Bytes, OpenError> open_payload(TransportReceiver& receiver,
                                                 std::span<const std::uint8_t> sealed,
                                                 std::uint8_t kind);
// open_payload on a payload the caller owns, decrypted in its own buffer: on success `payload`
// holds the plaintext. A refusal leaves payload and receiver unchanged.
std::expected<void, OpenError> open_payload_in_place(TransportReceiver& receiver,
                                                     mw::Bytes& payload, std::uint8_t kind);

}  // namespace mw::protocol
