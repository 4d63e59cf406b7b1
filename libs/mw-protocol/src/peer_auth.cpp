#include "mw/protocol/peer_auth.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <openssl/kdf.h>
#include <openssl/params.h>

#include <cstdio>
#include <cstdlib>

#include "mw/base/base64.hpp"
#include "mw/base/bytes.hpp"
#include "mw/win/random.hpp"

namespace mw::protocol {
namespace {

[[noreturn]] void crypto_failure(const char* what) {
  std::fprintf(stderr, "fatal: [auth] %s failed\n", what);
  std::abort();
}

}  // namespace

std::string peer_proof(std::string_view label, std::string_view key, std::string_view pc_id,
                       std::string_view hello_nonce, std::string_view reply_nonce) {
  std::string message;
  message.reserve(label.size() + pc_id.size() + hello_nonce.size() + reply_nonce.size() + 3);
  message.append(label).push_back('\0');
  message.append(pc_id).push_back('\0');
  message.append(hello_nonce).push_back('\0');
  message.append(reply_nonce);

  std::uint8_t tag[32];
  unsigned int tag_len = 0;
  // An empty text may carry a null pointer, which OpenSSL would read as "no key".
  static const char kEmpty[1] = {};
  if (HMAC(EVP_sha256(), key.empty() ? kEmpty : key.data(), static_cast<int>(key.size()),
           reinterpret_cast<const unsigned char*>(message.data()), message.size(), tag,
           &tag_len) == nullptr ||
      tag_len != sizeof tag)
    crypto_failure("HMAC-SHA256");
  return mw::base64_encode(tag);
}

bool proofs_match(std::string_view expected, std::string_view received) {
  if (expected.size() != received.size()) return false;
  return CRYPTO_memcmp(expected.data(), received.data(), expected.size()) == 0;
}

std::array<std::uint8_t, 32> derive_transport_key(std::string_view token,
                                                  std::string_view hello_nonce,
                                                  std::string_view reply_nonce) {
  std::string salt;
  salt.reserve(hello_nonce.size() + reply_nonce.size());
  salt.append(hello_nonce).append(reply_nonce);

  EVP_KDF* kdf = EVP_KDF_fetch(nullptr, "HKDF", nullptr);
  if (kdf == nullptr) crypto_failure("HKDF fetch");
  EVP_KDF_CTX* ctx = EVP_KDF_CTX_new(kdf);
  EVP_KDF_free(kdf);
  if (ctx == nullptr) crypto_failure("HKDF context");

  // OSSL_PARAM wants non-const pointers; OpenSSL only reads these. An empty token still
  // needs a non-null pointer to count as a key.
  char digest[] = "SHA256";
  char empty[1] = {};
  char* token_bytes = token.empty() ? empty : const_cast<char*>(token.data());
  OSSL_PARAM params[] = {
      OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_KEY, token_bytes, token.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_SALT, salt.data(), salt.size()),
      OSSL_PARAM_construct_octet_string(OSSL_KDF_PARAM_INFO,
                                        const_cast<char*>(kTransportKeyLabel.data()),
                                        kTransportKeyLabel.size()),
      OSSL_PARAM_construct_end(),
  };
  std::array<std::uint8_t, 32> key{};
  const int rc = EVP_KDF_derive(ctx, key.data(), key.size(), params);
  EVP_KDF_CTX_free(ctx);
  if (rc != 1) crypto_failure("HKDF-SHA256");
  return key;
}

std::string make_hello_nonce() {
  std::uint8_t bytes[32];
  mw::win::system_random(bytes);
  return mw::base64_encode(bytes);
}

}  // namespace mw::protocol
