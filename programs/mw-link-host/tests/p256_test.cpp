// Our SHA-256 and P-256 against OpenSSL as the oracle, in both directions.
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/obj_mac.h>
#include <openssl/rand.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "mw/link/p256.hpp"
#include "mw/link/sha256.hpp"
#include "mw/win/random.hpp"
#include "mw/win/testing.hpp"

namespace mw::link {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes random_bytes(std::size_t n) {
  Bytes b(n);
  if (n) RAND_bytes(b.data(), int(n));
  return b;
}

std::span<const std::uint8_t> text_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// ---- OpenSSL helpers ----------------------------------------------------------------------

struct PkeyFree { void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); } };
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;

Pkey openssl_key_from_spki(const Spki& spki) {
  const unsigned char* p = spki.data();
  return Pkey(d2i_PUBKEY(nullptr, &p, long(spki.size())));
}

Pkey openssl_generate() { return Pkey(EVP_EC_gen("P-256")); }

Spki openssl_spki(EVP_PKEY* key) {
  unsigned char* der = nullptr;
  int len = i2d_PUBKEY(key, &der);
  EXPECT_EQ(len, 91);
  Spki out{};
  std::copy(der, der + std::min(len, 91), out.begin());
  OPENSSL_free(der);
  return out;
}

Bytes raw_to_der(std::span<const std::uint8_t> raw) {
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(raw.data(), 32, nullptr), BN_bin2bn(raw.data() + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int len = i2d_ECDSA_SIG(sig, &der);
  Bytes out(der, der + len);
  OPENSSL_free(der);
  ECDSA_SIG_free(sig);
  return out;
}

Signature der_to_raw(const Bytes& der) {
  const unsigned char* p = der.data();
  ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, long(der.size()));
  Signature raw{};
  BN_bn2binpad(ECDSA_SIG_get0_r(sig), raw.data(), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(sig), raw.data() + 32, 32);
  ECDSA_SIG_free(sig);
  return raw;
}

bool openssl_verify(EVP_PKEY* key, std::span<const std::uint8_t> msg,
                    std::span<const std::uint8_t> raw_sig) {
  const Bytes der = raw_to_der(raw_sig);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  bool ok = EVP_DigestVerifyInit(ctx, nullptr, EVP_sha256(), nullptr, key) == 1 &&
            EVP_DigestVerify(ctx, der.data(), der.size(), msg.data(), msg.size()) == 1;
  EVP_MD_CTX_free(ctx);
  return ok;
}

Signature openssl_sign(EVP_PKEY* key, std::span<const std::uint8_t> msg) {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  std::size_t len = 0;
  EXPECT_EQ(EVP_DigestSignInit(ctx, nullptr, EVP_sha256(), nullptr, key), 1);
  EVP_DigestSign(ctx, nullptr, &len, msg.data(), msg.size());
  Bytes der(len);
  EXPECT_EQ(EVP_DigestSign(ctx, der.data(), &len, msg.data(), msg.size()), 1);
  der.resize(len);
  EVP_MD_CTX_free(ctx);
  return der_to_raw(der);
}

// d·G by OpenSSL's own arithmetic, as 64 bytes X||Y (zeros for infinity).
PublicPoint openssl_public_point(const U256& d) {
  EC_GROUP* group = EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1);
  const auto be = u256_to_be(d);
  BIGNUM* k = BN_bin2bn(be.data(), 32, nullptr);
  EC_POINT* pt = EC_POINT_new(group);
  EC_POINT_mul(group, pt, k, nullptr, nullptr, nullptr);
  PublicPoint out{};
  if (!EC_POINT_is_at_infinity(group, pt)) {
    BIGNUM* x = BN_new();
    BIGNUM* y = BN_new();
    EC_POINT_get_affine_coordinates(group, pt, x, y, nullptr);
    BN_bn2binpad(x, out.data(), 32);
    BN_bn2binpad(y, out.data() + 32, 32);
    BN_free(x);
    BN_free(y);
  }
  EC_POINT_free(pt);
  BN_free(k);
  EC_GROUP_free(group);
  return out;
}

U256 sub_small(const U256& a, std::uint64_t v) {
  U256 r = a;
  for (int i = 0; i < 4; ++i) {
    const std::uint64_t before = r[i];
    r[i] -= v;
    if (before >= v) break;
    v = 1;
  }
  return r;
}

// ---- SHA-256 -----------------------------------------------------------------------------

TEST(Sha256, FipsVectors) {
  struct Case { std::string msg; const char* hex; } cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) EXPECT_EQ(to_hex(sha256(c.msg)), c.hex) << c.msg.size();
}

TEST(Sha256, MatchesOpenSslAcrossBlockBoundaries) {
  for (std::size_t len = 0; len < 300; ++len) {
    const Bytes msg = random_bytes(len);
    unsigned char want[32];
    EVP_Digest(msg.data(), msg.size(), want, nullptr, EVP_sha256(), nullptr);
    const Digest got = sha256(msg);
    ASSERT_TRUE(std::equal(got.begin(), got.end(), want)) << "length " << len;
  }
}

// ---- keys --------------------------------------------------------------------------------

TEST(P256, PublicKeyMatchesOpenSsl) {
  const U256 n = p256_order();
  std::vector<U256> secrets = {{1, 0, 0, 0}, {2, 0, 0, 0}, sub_small(n, 1), sub_small(n, 2)};
  for (int i = 0; i < 20; ++i) secrets.push_back(*random_scalar());
  for (const U256& d : secrets) {
    const PublicPoint ours = public_key_from_secret(d);
    EXPECT_EQ(ours, openssl_public_point(d));
    EXPECT_TRUE(is_on_curve(ours));
  }
  // Multiples of n land on the point at infinity.
  EXPECT_EQ(public_key_from_secret(U256{0, 0, 0, 0}), PublicPoint{});
  EXPECT_EQ(public_key_from_secret(n), PublicPoint{});
}

TEST(P256, RandomScalarIsInRange) {
  for (int i = 0; i < 50; ++i) {
    const U256 k = *random_scalar();
    EXPECT_NE(k, (U256{0, 0, 0, 0}));
    EXPECT_LT(u256_to_be(k), u256_to_be(p256_order()));
  }
}

TEST(P256, SpkiRoundTripsWithOpenSsl) {
  Pkey key = openssl_generate();
  const Spki spki = openssl_spki(key.get());
  const auto point = decode_public_key(spki);
  ASSERT_TRUE(point);
  EXPECT_EQ(encode_spki(*point), spki);  // accepted and re-encoded byte for byte
  EXPECT_TRUE(std::equal(kSpkiPrefix.begin(), kSpkiPrefix.end(), spki.begin()));
}

TEST(P256, DecodeRefusesMalformedKeys) {
  Pkey key = openssl_generate();
  const Spki good = openssl_spki(key.get());
  std::vector<std::pair<std::string, Bytes>> bad;
  bad.emplace_back("bare point", Bytes(good.begin() + 26, good.end()));
  bad.emplace_back("trailing byte", Bytes(good.begin(), good.end()));
  bad.back().second.push_back(0);
  bad.emplace_back("empty", Bytes{});
  for (std::uint8_t tag : {0x02, 0x03, 0x00}) {
    Bytes b(good.begin(), good.end());
    b[26] = tag;
    bad.emplace_back("point tag " + std::to_string(tag), b);
  }
  for (std::size_t i = 0; i < kSpkiPrefix.size(); ++i) {
    Bytes b(good.begin(), good.end());
    b[i] ^= 0x01;
    bad.emplace_back("prefix byte " + std::to_string(i), b);
  }
  {
    Bytes b(good.begin(), good.end());
    b[90] ^= 0x01;  // Y changed by one in its last bit
    bad.emplace_back("y off the curve", b);
  }
  for (const auto& [name, bytes] : bad) EXPECT_FALSE(decode_public_key(bytes)) << name;
}

// ---- signatures --------------------------------------------------------------------------

TEST(P256, OurSignaturesVerifyInOpenSslAndOurs) {
  for (int i = 0; i < 8; ++i) {
    const U256 d = *random_scalar();
    const PublicPoint q = public_key_from_secret(d);
    Pkey key = openssl_key_from_spki(encode_spki(q));
    ASSERT_TRUE(key);
    for (const Bytes& msg : {Bytes{}, random_bytes(1), random_bytes(55), random_bytes(200)}) {
      const auto sig = ecdsa_sign(d, msg);
      ASSERT_TRUE(sig);
      EXPECT_TRUE(openssl_verify(key.get(), msg, *sig));
      EXPECT_TRUE(ecdsa_verify(q, msg, *sig));
    }
  }
}

TEST(P256, OpenSslSignaturesVerifyInOurs) {
  for (int i = 0; i < 8; ++i) {
    Pkey key = openssl_generate();
    const auto q = decode_public_key(openssl_spki(key.get()));
    ASSERT_TRUE(q);
    const Bytes msg = random_bytes(size_t(i) * 37);
    const Signature sig = openssl_sign(key.get(), msg);
    EXPECT_TRUE(ecdsa_verify(*q, msg, sig));
    Bytes other = msg;
    other.push_back(1);
    EXPECT_FALSE(ecdsa_verify(*q, other, sig));
  }
}

TEST(P256, SigningTwiceGivesTwoValidSignatures) {
  const U256 d = *random_scalar();
  const PublicPoint q = public_key_from_secret(d);
  const auto a = ecdsa_sign(d, std::string_view("same text"));
  const auto b = ecdsa_sign(d, std::string_view("same text"));
  ASSERT_TRUE(a && b);
  EXPECT_NE(*a, *b);
  EXPECT_TRUE(ecdsa_verify(q, text_bytes("same text"), *a));
  EXPECT_TRUE(ecdsa_verify(q, text_bytes("same text"), *b));
}

TEST(P256, HighSVerifies) {
  const U256 d = *random_scalar();
  const PublicPoint q = public_key_from_secret(d);
  const auto sig = ecdsa_sign(d, std::string_view("m"));
  ASSERT_TRUE(sig);
  // (r, n - s) is the other valid signature; one of the two has s above n/2.
  BIGNUM* n = BN_bin2bn(u256_to_be(p256_order()).data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(sig->data() + 32, 32, nullptr);
  BN_sub(s, n, s);
  Signature flipped = *sig;
  BN_bn2binpad(s, flipped.data() + 32, 32);
  BN_free(s);
  BN_free(n);
  EXPECT_TRUE(ecdsa_verify(q, text_bytes("m"), *sig));
  EXPECT_TRUE(ecdsa_verify(q, text_bytes("m"), flipped));
}

TEST(P256, VerifyRefusesMalformedSignaturesAndKeys) {
  const U256 d = *random_scalar();
  const PublicPoint q = public_key_from_secret(d);
  const auto msg = text_bytes("hello");
  const Signature good = *ecdsa_sign(d, msg);
  const auto n = u256_to_be(p256_order());

  std::vector<std::pair<std::string, Bytes>> bad;
  bad.emplace_back("der", raw_to_der(good));
  bad.emplace_back("63 bytes", Bytes(good.begin(), good.end() - 1));
  bad.emplace_back("65 bytes", Bytes(good.begin(), good.end()));
  bad.back().second.push_back(0);
  auto with_half = [&](int half, std::span<const std::uint8_t> value) {
    Bytes b(good.begin(), good.end());
    std::copy(value.begin(), value.end(), b.begin() + 32 * half);
    return b;
  };
  const std::array<std::uint8_t, 32> zero{};
  bad.emplace_back("r = 0", with_half(0, zero));
  bad.emplace_back("s = 0", with_half(1, zero));
  bad.emplace_back("r = n", with_half(0, n));
  bad.emplace_back("s = n", with_half(1, n));
  for (const auto& [name, sig] : bad) EXPECT_FALSE(ecdsa_verify(q, msg, sig)) << name;

  PublicPoint off = q;
  off[63] ^= 1;
  EXPECT_FALSE(ecdsa_verify(off, msg, good));
  EXPECT_FALSE(ecdsa_verify(PublicPoint{}, msg, good));
  EXPECT_FALSE(ecdsa_verify(std::span(q).first(63), msg, good));
}

TEST(P256DeathTest, FailingRandomSourceEndsTheProcess) {
  // Nonces are never made from anything weaker than the system generator.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const U256 d = *random_scalar();
  EXPECT_DEATH(
      {
        mw::win::testing::fail_bcrypt_gen_random(true);
        mw::win::testing::fail_rtl_gen_random(true);
        (void)ecdsa_sign(d, std::string_view("x"));
      },
      "random");
}

}  // namespace
}  // namespace mw::link
