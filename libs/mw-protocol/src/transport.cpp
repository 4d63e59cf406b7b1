#include "mw/protocol/transport.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "mw/protocol/wire.hpp"

namespace mw::protocol {
namespace {

[[noreturn]] void crypto_failure(const char* what) {
  // Only allocation failure or a broken OpenSSL install gets here; sealing has no failure
  // mode the session could act on.
  std::fprintf(stderr, "fatal: [transport] %s failed\n", what);
  std::abort();
}

const EVP_CIPHER* aead_cipher() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20-Poly1305", nullptr);
  if (c == nullptr) crypto_failure("ChaCha20-Poly1305 fetch");
  return c;
}

const EVP_CIPHER* stream_cipher() {
  static EVP_CIPHER* c = EVP_CIPHER_fetch(nullptr, "ChaCha20", nullptr);
  if (c == nullptr) crypto_failure("ChaCha20 fetch");
  return c;
}

EVP_MAC* poly1305_mac() {
  static EVP_MAC* m = EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
  if (m == nullptr) crypto_failure("Poly1305 fetch");
  return m;
}

void write_nonce(std::uint8_t* out, std::uint64_t counter) {
  out[0] = out[1] = out[2] = out[3] = 0;
  for (int i = 0; i < 8; ++i) out[4 + i] = static_cast<std::uint8_t>(counter >> (56 - 8 * i));
}

void store_le64(std::uint8_t* p, std::uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i));
}

}  // namespace

namespace detail {

struct CipherContext::State {
  EVP_CIPHER_CTX* seal = nullptr;    // ChaCha20-Poly1305, encrypting
  EVP_CIPHER_CTX* stream = nullptr;  // bare ChaCha20, for opening
  EVP_MAC_CTX* mac = nullptr;        // Poly1305, for opening
  bool seal_ready = false;
  bool stream_ready = false;

  ~State() {
    EVP_CIPHER_CTX_free(seal);
    EVP_CIPHER_CTX_free(stream);
    EVP_MAC_CTX_free(mac);
  }
};

CipherContext::CipherContext() noexcept = default;
// Copies share nothing: each makes its own OpenSSL objects when first used.
CipherContext::CipherContext(const CipherContext&) noexcept {}
CipherContext& CipherContext::operator=(const CipherContext&) noexcept { return *this; }
CipherContext::CipherContext(CipherContext&&) noexcept = default;
CipherContext& CipherContext::operator=(CipherContext&&) noexcept = default;
CipherContext::~CipherContext() = default;

CipherContext::State& CipherContext::state() {
  if (!state_) state_ = std::make_unique<State>();
  return *state_;
}

void aead_seal(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
               std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
               std::span<const std::uint8_t> data, std::uint8_t* out,
               std::span<std::uint8_t, 16> tag) {
  auto& st = cc.state();
  if (st.seal == nullptr && (st.seal = EVP_CIPHER_CTX_new()) == nullptr)
    crypto_failure("cipher context");
  // The cipher is set once; later calls only replace key and nonce.
  const EVP_CIPHER* cipher = st.seal_ready ? nullptr : aead_cipher();
  if (EVP_EncryptInit_ex2(st.seal, cipher, key.data(), nonce.data(), nullptr) != 1)
    crypto_failure("seal init");
  st.seal_ready = true;

  int len = 0;
  if (!aad.empty() &&
      EVP_EncryptUpdate(st.seal, nullptr, &len, aad.data(), static_cast<int>(aad.size())) != 1)
    crypto_failure("seal aad");
  if (!data.empty() &&
      EVP_EncryptUpdate(st.seal, out, &len, data.data(), static_cast<int>(data.size())) != 1)
    crypto_failure("seal");
  if (EVP_EncryptFinal_ex(st.seal, tag.data(), &len) != 1) crypto_failure("seal final");
  if (EVP_CIPHER_CTX_ctrl(st.seal, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1)
    crypto_failure("seal tag");
}

void aead_seal_in_place(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                        std::span<const std::uint8_t, 12> nonce,
                        std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
                        std::span<std::uint8_t, 16> tag) {
  aead_seal(cc, key, nonce, aad, data, data.data(), tag);
}

namespace {

// Checks the tag; when it matches, the context's stream stands at block 1, where decrypt()
// goes on.
bool verify(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
            std::span<const std::uint8_t, 12> nonce, std::span<const std::uint8_t> aad,
            std::span<const std::uint8_t> ciphertext, std::span<const std::uint8_t, 16> tag) {
  auto& st = cc.state();
  if (st.stream == nullptr && (st.stream = EVP_CIPHER_CTX_new()) == nullptr)
    crypto_failure("cipher context");
  if (st.mac == nullptr && (st.mac = EVP_MAC_CTX_new(poly1305_mac())) == nullptr)
    crypto_failure("mac context");

  // Built from ChaCha20 and Poly1305 so that the tag is checked, by our own constant-time
  // compare, before anything is decrypted. ChaCha20 from block 0: its first 32 bytes are the
  // one-time Poly1305 key, and the stream then continues at block 1, which decrypts.
  std::uint8_t iv[16] = {0, 0, 0, 0};
  std::copy(nonce.begin(), nonce.end(), iv + 4);
  const EVP_CIPHER* cipher = st.stream_ready ? nullptr : stream_cipher();
  if (EVP_EncryptInit_ex2(st.stream, cipher, key.data(), iv, nullptr) != 1)
    crypto_failure("open init");
  st.stream_ready = true;
  std::uint8_t block0[64] = {};
  int len = 0;
  if (EVP_EncryptUpdate(st.stream, block0, &len, block0, sizeof block0) != 1)
    crypto_failure("open keystream");

  // Poly1305 over aad and ciphertext, each padded with zeros to 16, then both lengths.
  static constexpr std::uint8_t kZeros[16] = {};
  std::uint8_t lengths[16];
  store_le64(lengths, aad.size());
  store_le64(lengths + 8, ciphertext.size());
  std::uint8_t expected[kSealTagSize];
  std::size_t mac_len = 0;
  const bool ok =
      EVP_MAC_init(st.mac, block0, 32, nullptr) == 1 &&
      EVP_MAC_update(st.mac, aad.data(), aad.size()) == 1 &&
      EVP_MAC_update(st.mac, kZeros, (16 - aad.size() % 16) % 16) == 1 &&
      EVP_MAC_update(st.mac, ciphertext.data(), ciphertext.size()) == 1 &&
      EVP_MAC_update(st.mac, kZeros, (16 - ciphertext.size() % 16) % 16) == 1 &&
      EVP_MAC_update(st.mac, lengths, sizeof lengths) == 1 &&
      EVP_MAC_final(st.mac, expected, &mac_len, sizeof expected) == 1;
  OPENSSL_cleanse(block0, sizeof block0);
  if (!ok || mac_len != kSealTagSize) crypto_failure("open tag");
  return tag.size() == kSealTagSize && CRYPTO_memcmp(expected, tag.data(), kSealTagSize) == 0;
}

// Goes on with the stream verify() left at block 1: `out` may be `in` itself.
void decrypt_to(CipherContext& cc, std::span<const std::uint8_t> in, std::uint8_t* out) {
  int len = 0;
  if (!in.empty() && EVP_EncryptUpdate(cc.state().stream, out, &len, in.data(),
                                       static_cast<int>(in.size())) != 1)
    crypto_failure("open");
}

}  // namespace

std::optional<mw::Bytes> aead_open(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                                   std::span<const std::uint8_t, 12> nonce,
                                   std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t, 16> tag) {
  if (!verify(cc, key, nonce, aad, ciphertext, tag)) return std::nullopt;
  mw::Bytes plain(ciphertext.size());
  decrypt_to(cc, ciphertext, plain.data());
  return plain;
}


}  // namespace detail

namespace {

// Writes nonce || ciphertext || tag at `out`, which has room for plaintext.size() + kSealOverhead
// bytes: the cipher reads the plaintext where it lies and writes the ciphertext in its place,
// one pass and no copy of the plaintext first.
void seal_to(detail::CipherContext& cc, const TransportKey& key, std::uint64_t counter,
             std::uint8_t kind, std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
  write_nonce(out, counter);
  std::uint8_t* body = out + kSealNonceSize;
  detail::aead_seal(cc, key, std::span<const std::uint8_t, 12>(out, 12),
                    std::span<const std::uint8_t>(&kind, 1), plaintext,
                    body, std::span<std::uint8_t, 16>(body + plaintext.size(), 16));
}

// Appends nonce || ciphertext || tag to `out`.
void seal_into(detail::CipherContext& cc, const TransportKey& key, std::uint64_t counter,
               std::uint8_t kind, std::span<const std::uint8_t> plaintext, mw::Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + plaintext.size() + kSealOverhead);
  seal_to(cc, key, counter, kind, plaintext, out.data() + start);
}

void check_whole_header(std::span<const std::uint8_t> frame) {
  if (frame.size() < kFrameHeaderSize) {
    std::fputs("fatal: [transport] seal_frame given less than a frame header\n", stderr);
    std::abort();
  }
}

}  // namespace

std::string_view open_error_text(OpenError e) {
  switch (e) {
    case OpenError::Malformed: return "Malformed";
    case OpenError::Replay: return "Replay";
    case OpenError::TooOld: return "TooOld";
    case OpenError::Auth: return "Auth";
  }
  return "Unknown";
}

mw::Bytes seal_payload(const TransportKey& key, std::uint64_t counter, std::uint8_t kind,
                       std::span<const std::uint8_t> plaintext) {
  detail::CipherContext cc;
  mw::Bytes out;
  out.reserve(plaintext.size() + kSealOverhead);
  seal_into(cc, key, counter, kind, plaintext, out);
  return out;
}

mw::Bytes seal_frame(TransportSender& sender, std::span<const std::uint8_t> frame) {
  check_whole_header(frame);
  mw::Bytes out(sealed_frame_size(frame.size()));
  seal_frame_to(sender, frame, out);
  return out;
}

std::size_t seal_frame_to(TransportSender& sender, std::span<const std::uint8_t> frame,
                          std::span<std::uint8_t> out) {
  check_whole_header(frame);
  const std::size_t size = sealed_frame_size(frame.size());
  if (out.size() < size) {
    std::fputs("fatal: [transport] seal_frame_to given too little room\n", stderr);
    std::abort();
  }
  const std::uint8_t kind = frame[4];
  const auto plaintext = frame.subspan(kFrameHeaderSize);
  write_frame_header(out.data(), kind, plaintext.size() + kSealOverhead);
  seal_to(sender.cipher, sender.key, sender.next_counter, kind, plaintext, out.data() + kFrameHeaderSize);
  ++sender.next_counter;
  return size;
}

void SealedBatch::add(TransportSender& sender, std::span<const std::uint8_t> frame) {
  const std::size_t need = used_ + sealed_frame_size(frame.size());
  if (buffer_.size() < need) buffer_.resize(std::max(need, 2 * buffer_.size()));
  used_ += seal_frame_to(sender, frame, std::span(buffer_).subspan(used_));
}

TransportSender new_transport_sender(const TransportKey& key) { return TransportSender(key); }

TransportReceiver new_transport_receiver(const TransportKey& key) {
  TransportReceiver r;
  r.key = key;
  return r;
}

namespace {

// A sealed payload split into its parts, with the counter its nonce carries.
struct SealedParts {
  std::span<const std::uint8_t, kSealNonceSize> nonce;
  std::span<const std::uint8_t> ciphertext;
  std::span<const std::uint8_t, kSealTagSize> tag;
  std::optional<std::uint64_t> counter;  // only counter nonces (zero prefix) take part in the replay window
};

// The parts, once the payload is long enough and its counter may still open.
std::expected<SealedParts, OpenError> admit(const TransportReceiver& r,
                                            std::span<const std::uint8_t> sealed) {
  if (sealed.size() < kSealOverhead) return std::unexpected(OpenError::Malformed);
  SealedParts parts{sealed.first<kSealNonceSize>(),
                    sealed.subspan(kSealNonceSize, sealed.size() - kSealOverhead),
                    sealed.last<kSealTagSize>(), std::nullopt};
  const auto& nonce = parts.nonce;
  if (nonce[0] == 0 && nonce[1] == 0 && nonce[2] == 0 && nonce[3] == 0) {
    std::uint64_t counter = 0;
    for (std::size_t i = 4; i < kSealNonceSize; ++i) counter = (counter << 8) | nonce[i];
    if (r.seen.contains(counter)) return std::unexpected(OpenError::Replay);
    // Written as a subtraction so a counter near 2^64 cannot wrap past the check.
    if (r.highest > kReplayWindow && counter < r.highest - kReplayWindow)
      return std::unexpected(OpenError::TooOld);
    parts.counter = counter;
  }
  return parts;
}

bool verify_parts(TransportReceiver& r, const SealedParts& parts, std::uint8_t kind) {
  return detail::verify(r.cipher, r.key, parts.nonce, std::span<const std::uint8_t>(&kind, 1),
                        parts.ciphertext, parts.tag);
}

// Remembers an opened counter.
void note_opened(TransportReceiver& r, std::optional<std::uint64_t> counter) {
  if (!counter) return;
  r.seen.insert(*counter);
  if (*counter > r.highest) r.highest = *counter;
  if (r.seen.size() > kReplaySeenLimit && r.highest > kReplayWindow) {
    const std::uint64_t floor = r.highest - kReplayWindow;
    std::erase_if(r.seen, [floor](std::uint64_t c) { return c < floor; });
  }
}

}  // namespace

std::expected<mw::Bytes, OpenError> open_payload(TransportReceiver& r,
                                                 std::span<const std::uint8_t> sealed,
                                                 std::uint8_t kind) {
  auto parts = admit(r, sealed);
  if (!parts) return std::unexpected(parts.error());
  if (!verify_parts(r, *parts, kind)) return std::unexpected(OpenError::Auth);
  // Decrypted from where the sealed bytes lie straight into the plaintext's own buffer.
  mw::Bytes plain(parts->ciphertext.size());
  detail::decrypt_to(r.cipher, parts->ciphertext, plain.data());
  note_opened(r, parts->counter);
  return plain;
}

std::expected<void, OpenError> open_payload_in_place(TransportReceiver& r, mw::Bytes& payload,
                                                     std::uint8_t kind) {
  auto parts = admit(r, payload);
  if (!parts) return std::unexpected(parts.error());
  if (!verify_parts(r, *parts, kind)) return std::unexpected(OpenError::Auth);
  // Decrypted where it lies, then moved down over the nonce: no second buffer for the body.
  const std::size_t plain_size = parts->ciphertext.size();
  std::uint8_t* body = payload.data() + kSealNonceSize;
  detail::decrypt_to(r.cipher, parts->ciphertext, body);
  payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(kSealNonceSize));
  payload.resize(plain_size);
  note_opened(r, parts->counter);
  return {};
}

}  // namespace mw::protocol
