// Arbitrary public key, signature and message bytes into the verifier. It must never crash, and
// whatever it accepts (a key, a signature) OpenSSL must accept as well.
//
// Input: [mode][key: 91-byte SubjectPublicKeyInfo when mode is even, else a 64-byte point]
//        [signature length][signature][message: the rest]
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "mw/link/p256.hpp"

namespace {

EVP_PKEY* openssl_key(const mw::link::Spki& spki) {
  const unsigned char* p = spki.data();
  return d2i_PUBKEY(nullptr, &p, long(spki.size()));
}

bool openssl_verify(EVP_PKEY* key, std::span<const std::uint8_t> msg,
                    std::span<const std::uint8_t> raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  const int len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  const bool ok = len > 0 && EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
                  EVP_DigestVerify(ctx, der, std::size_t(len), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  OPENSSL_free(der);
  return ok;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (in.empty()) return 0;
  const bool spki_form = (in[0] & 1) == 0;
  in = in.subspan(1);
  const std::size_t key_len = spki_form ? 91 : 64;
  if (in.size() < key_len + 1) return 0;
  const auto key = in.first(key_len);
  in = in.subspan(key_len);
  const std::size_t sig_len = in[0];
  in = in.subspan(1);
  if (in.size() < sig_len) return 0;
  const auto sig = in.first(sig_len);
  const auto msg = in.subspan(sig_len);

  std::optional<mw::link::PublicPoint> point;
  if (spki_form) {
    point = mw::link::decode_public_key(key);
  } else {
    point.emplace();
    std::copy(key.begin(), key.end(), point->begin());
  }
  if (!point) {
    (void)mw::link::ecdsa_verify(key.first(64), msg, sig);
    return 0;
  }
  if (!mw::link::ecdsa_verify(*point, msg, sig)) return 0;

  // Accepted: OpenSSL must agree about the key and the signature.
  EVP_PKEY* ossl = openssl_key(mw::link::encode_spki(*point));
  if (!ossl) std::abort();
  if (!openssl_verify(ossl, msg, sig)) std::abort();
  EVP_PKEY_free(ossl);
  return 0;
}
