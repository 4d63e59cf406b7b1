#include "mw/protocol/peer_auth.hpp"

#include <gtest/gtest.h>

#include "mw/base/base64.hpp"
#include "mw/win/random.hpp"
#include "mw/win/testing.hpp"

namespace mw::protocol {
namespace {

constexpr std::string_view kToken = "tok-3f9a";
constexpr std::string_view kPcId = "pc-1234";
constexpr std::string_view kHelloNonce = "aGVsbG8tbm9uY2U=";
constexpr std::string_view kReplyNonce = "cmVwbHktbm9uY2U=";

TEST(PeerAuth, LabelsHaveTheirFixedLengths) {
  EXPECT_EQ(kServerProofLabel.size(), 20u);
  EXPECT_EQ(kClientProofLabel.size(), 20u);
  EXPECT_EQ(kTransportKeyLabel.size(), 23u);
}

// Expected values computed independently (HMAC-SHA256 over label 00 pc 00 hello 00 reply;
// HKDF-SHA256 per RFC 5869) from the same texts.
TEST(PeerAuth, KnownAnswers) {
  EXPECT_EQ(peer_proof(kServerProofLabel, kToken, kPcId, kHelloNonce, kReplyNonce),
            "Bm4YsqerJSo/D7pf4PSaiMB2fC9Uw7D8S5fWUoHL3II=");
  EXPECT_EQ(peer_proof(kClientProofLabel, kToken, kPcId, kHelloNonce, kReplyNonce),
            "iFJWd5kvODa8lzKxkwNzlfEbHxtdZVxcKHd2TSLgx9E=");

  const auto key = derive_transport_key(kToken, kHelloNonce, kReplyNonce);
  const std::array<std::uint8_t, 32> expected = {
      0x9f, 0x9c, 0x3a, 0xd4, 0xb1, 0x44, 0xd1, 0x1d, 0xa6, 0x41, 0x95,
      0x00, 0x0f, 0x49, 0xa0, 0xf6, 0x58, 0x98, 0x47, 0xb6, 0xd2, 0x6a,
      0xb1, 0x69, 0xeb, 0x8e, 0xa9, 0x9d, 0x54, 0x55, 0xc9, 0x13};
  EXPECT_EQ(key, expected);
}

TEST(PeerAuth, EveryInputCounts) {
  const auto proof = peer_proof(kServerProofLabel, kToken, kPcId, kHelloNonce, kReplyNonce);
  const auto key = derive_transport_key(kToken, kHelloNonce, kReplyNonce);

  EXPECT_NE(peer_proof(kServerProofLabel, kToken, kPcId, kReplyNonce, kHelloNonce), proof);
  EXPECT_NE(derive_transport_key(kToken, kReplyNonce, kHelloNonce), key);
  EXPECT_NE(derive_transport_key("tok-3f9b", kHelloNonce, kReplyNonce), key);
  EXPECT_NE(peer_proof(kServerProofLabel, "tok-3f9b", kPcId, kHelloNonce, kReplyNonce), proof);
  EXPECT_NE(peer_proof(kServerProofLabel, kToken, "pc-1235", kHelloNonce, kReplyNonce), proof);
  // The separators keep the texts apart: moving a character across a boundary changes it.
  EXPECT_NE(peer_proof(kServerProofLabel, kToken, "pc-123", "4aGVsbG8tbm9uY2U=", kReplyNonce),
            proof);
  // An empty token is still a key (the session never sends one, but it must not crash).
  EXPECT_EQ(peer_proof(kServerProofLabel, "", kPcId, kHelloNonce, kReplyNonce).size(), 44u);
  EXPECT_NE(derive_transport_key("", kHelloNonce, kReplyNonce), key);
}

TEST(PeerAuth, ProofsMatchOnlyWhenIdentical) {
  const auto proof = peer_proof(kServerProofLabel, kToken, kPcId, kHelloNonce, kReplyNonce);
  auto last_changed = proof;
  last_changed.back() = last_changed.back() == 'A' ? 'B' : 'A';
  EXPECT_TRUE(proofs_match(proof, proof));
  EXPECT_FALSE(proofs_match(proof, proof.substr(0, proof.size() - 1)));
  EXPECT_FALSE(proofs_match(proof, proof + "="));
  EXPECT_FALSE(proofs_match(proof, last_changed));
  EXPECT_FALSE(proofs_match(proof, ""));
}

TEST(HelloNonce, ThirtyTwoFreshBytes) {
  const auto a = make_hello_nonce();
  const auto b = make_hello_nonce();
  ASSERT_EQ(a.size(), 44u);
  EXPECT_EQ(a.back(), '=');
  EXPECT_NE(a[42], '=');
  const auto decoded = mw::base64_decode(a);
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->size(), 32u);
  EXPECT_NE(a, b);
}

TEST(HelloNonce, FallsBackThenStops) {
  mw::win::testing::fail_bcrypt_gen_random(true);
  EXPECT_EQ(make_hello_nonce().size(), 44u);
  mw::win::testing::fail_bcrypt_gen_random(false);

  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        mw::win::testing::fail_bcrypt_gen_random(true);
        mw::win::testing::fail_rtl_gen_random(true);
        make_hello_nonce();
      },
      "random");
}

}  // namespace
}  // namespace mw::protocol
