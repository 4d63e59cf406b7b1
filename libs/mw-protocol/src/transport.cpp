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

void aead_seal_in_place(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                        std::span<const std::uint8_t, 12> nonce,
                        std::span<const std::uint8_t> aad, std::span<std::uint8_t> data,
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
  if (!data.empty() && EVP_EncryptUpdate(st.seal, data.data(), &len, data.data(),
                                         static_cast<int>(data.size())) != 1)
    crypto_failure("seal");
  if (EVP_EncryptFinal_ex(st.seal, tag.data(), &len) != 1) crypto_failure("seal final");
  if (EVP_CIPHER_CTX_ctrl(st.seal, EVP_CTRL_AEAD_GET_TAG, static_cast<int>(tag.size()),
                          tag.data()) != 1)
    crypto_failure("seal tag");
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

void decrypt_in_place(CipherContext& cc, std::span<std::uint8_t> data) {
  int len = 0;
  if (!data.empty() && EVP_EncryptUpdate(cc.state().stream, data.data(), &len, data.data(),
                                         static_cast<int>(data.size())) != 1)
    crypto_failure("open");
}

}  // namespace

std::optional<mw::Bytes> aead_open(CipherContext& cc, const std::array<std::uint8_t, 32>& key,
                                   std::span<const std::uint8_t, 12> nonce,
                                   std::span<const std::uint8_t> aad,
                                   std::span<const std::uint8_t> ciphertext,
                                   std::span<const std::uint8_t, 16> tag) {
  if (!verify(cc, key, nonce, aad, ciphertext, tag)) return std::nullopt;
  mw::Bytes plain(ciphertext.begin(), ciphertext.end());
  decrypt_in_place(cc, plain);
  return plain;
}


}  // namespace detail

namespace {

// Appends nonce || ciphertext || tag to `out`: the plaintext is copied once and encrypted in
// place.
void seal_into(detail::CipherContext& cc, const TransportKey& key, std::uint64_t counter,
               std::uint8_t kind, std::span<const std::uint8_t> plaintext, mw::Bytes& out) {
  const std::size_t start = out.size();
  out.resize(start + kSealNonceSize);
  std::uint8_t* nonce = out.data() + start;
  write_nonce(nonce, counter);
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  out.resize(out.size() + kSealTagSize);
  nonce = out.data() + start;
  std::uint8_t* body = nonce + kSealNonceSize;
  detail::aead_seal_in_place(cc, key, std::span<const std::uint8_t, 12>(nonce, 12),
                             std::span<const std::uint8_t>(&kind, 1),
                             std::span<std::uint8_t>(body, plaintext.size()),
                             std::span<std::uint8_t, 16>(body + plaintext.size(), 16));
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
  if (frame.size() < kFrameHeaderSize) {
    std::fputs("fatal: [transport] seal_frame given less than a frame header\n", stderr);
    std::abort();
  }
  const std::uint8_t kind = frame[4];
  const auto plaintext = frame.subspan(kFrameHeaderSize);
  const std::size_t sealed_len = plaintext.size() + kSealOverhead;

  // Built in one buffer, header first, rather than sealing and then re-framing a copy.
  mw::Bytes out;
  out.reserve(kFrameHeaderSize + sealed_len);
  out.resize(kFrameHeaderSize);
  const auto l = static_cast<std::uint32_t>(sealed_len + 1);
  out[0] = static_cast<std::uint8_t>(l >> 24);
  out[1] = static_cast<std::uint8_t>(l >> 16);
  out[2] = static_cast<std::uint8_t>(l >> 8);
  out[3] = static_cast<std::uint8_t>(l);
  out[4] = kind;
  seal_into(sender.cipher, sender.key, sender.next_counter, kind, plaintext, out);
  ++sender.next_counter;
  return out;
}

TransportSender new_transport_sender(const TransportKey& key) { return TransportSender(key); }

TransportReceiver new_transport_receiver(const TransportKey& key) {
  TransportReceiver r;
  r.key = key;
  return r;
}

std::expected<mw::Bytes, OpenError> open_payload(TransportReceiver& r,
                                                 std::span<const std::uint8_t> sealed,
                                                 std::uint8_t kind) {
  mw::Bytes payload(sealed.begin(), sealed.end());
  auto opened = open_payload_in_place(r, payload, kind);
  if (!opened) return std::unexpected(opened.error());
  return payload;
}

std::expected<void, OpenError> open_payload_in_place(TransportReceiver& r, mw::Bytes& payload,
                                                     std::uint8_t kind) {
  if (payload.size() < kSealOverhead) return std::unexpected(OpenError::Malformed);

  const std::span<std::uint8_t> sealed(payload);
  const auto nonce = sealed.first(kSealNonceSize);
  const auto ciphertext = sealed.subspan(kSealNonceSize, sealed.size() - kSealOverhead);
  const auto tag = sealed.last(kSealTagSize);

  // Only counter nonces (zero prefix) take part in the replay window.
  const bool counter_nonce = nonce[0] == 0 && nonce[1] == 0 && nonce[2] == 0 && nonce[3] == 0;
  std::uint64_t counter = 0;
  if (counter_nonce) {
    for (std::size_t i = 4; i < kSealNonceSize; ++i) counter = (counter << 8) | nonce[i];
    if (r.seen.contains(counter)) return std::unexpected(OpenError::Replay);
    // Written as a subtraction so a counter near 2^64 cannot wrap past the check.
    if (r.highest > kReplayWindow && counter < r.highest - kReplayWindow)
      return std::unexpected(OpenError::TooOld);
  }

  if (!detail::verify(r.cipher, r.key, std::span<const std::uint8_t, kSealNonceSize>(nonce.data(), kSealNonceSize),
                      std::span<const std::uint8_t>(&kind, 1), ciphertext,
                      std::span<const std::uint8_t, kSealTagSize>(tag.data(), kSealTagSize)))
    return std::unexpected(OpenError::Auth);
  // Decrypted where it lies, then moved down over the nonce: no second buffer for the body.
  detail::decrypt_in_place(r.cipher, ciphertext);
  const std::size_t plain_size = ciphertext.size();
  payload.erase(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(kSealNonceSize));
  payload.resize(plain_size);

  if (counter_nonce) {
    r.seen.insert(counter);
    if (counter > r.highest) r.highest = counter;
    if (r.seen.size() > kReplaySeenLimit && r.highest > kReplayWindow) {
      const std::uint64_t floor = r.highest - kReplayWindow;
      std::erase_if(r.seen, [floor](std::uint64_t c) { return c < floor; });
    }
  }
  return {};
}

}  // namespace mw::protocol
