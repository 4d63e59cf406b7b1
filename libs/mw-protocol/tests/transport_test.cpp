#include "mw/protocol/transport.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "mw/protocol/wire.hpp"

namespace mw::protocol {
namespace {

mw::Bytes hex(std::string_view text) {
  mw::Bytes out;
  auto nibble = [](char c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; };
  for (std::size_t i = 0; i + 1 < text.size();) {
    if (text[i] == ' ' || text[i] == ':') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(nibble(text[i]) << 4 | nibble(text[i + 1])));
    i += 2;
  }
  return out;
}

TransportKey key_of(std::uint8_t seed) {
  TransportKey k;
  for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed + i * 7);
  return k;
}

mw::Bytes sealed_with_nonce(const TransportKey& key, const mw::Bytes& nonce, std::uint8_t kind,
                            mw::Bytes plaintext) {
  detail::CipherContext cc;
  std::uint8_t tag[16];
  detail::aead_seal_in_place(cc, key, std::span<const std::uint8_t, 12>(nonce.data(), 12),
                             std::span(&kind, 1), plaintext, tag);
  mw::Bytes out = nonce;
  out.insert(out.end(), plaintext.begin(), plaintext.end());
  out.insert(out.end(), tag, tag + 16);
  return out;
}

// RFC 8439, section 2.8.2.
TEST(Aead, Rfc8439Vector) {
  TransportKey key;
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(0x80 + i);
  const mw::Bytes nonce = hex("07000000 4041424344454647");
  const mw::Bytes aad = hex("50515253c0c1c2c3c4c5c6c7");
  const std::string text =
      "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
      "future, sunscreen would be it.";
  const mw::Bytes ciphertext = hex(
      "d31a8d34648e60db7b86afbc53ef7ec2a4aded51296e08fea9e2b5a736ee62d6"
      "3dbea45e8ca9671282fafb69da92728b1a71de0a9e060b2905d6a5b67ecd3b36"
      "92ddbd7f2d778b8c9803aee328091b58fab324e4fad675945585808b4831d7bc"
      "3ff4def08e4b7a9de576d26586cec64b6116");
  const mw::Bytes tag = hex("1ae10b594f09e26a7e902ecbd0600691");
  const std::span<const std::uint8_t, 12> n(nonce.data(), 12);

  detail::CipherContext cc;
  mw::Bytes data(text.begin(), text.end());
  std::uint8_t got_tag[16];
  detail::aead_seal_in_place(cc, key, n, aad, data, got_tag);
  EXPECT_EQ(data, ciphertext);
  EXPECT_EQ(mw::Bytes(got_tag, got_tag + 16), tag);

  const auto plain = detail::aead_open(cc, key, n, aad, ciphertext,
                                       std::span<const std::uint8_t, 16>(tag.data(), 16));
  ASSERT_TRUE(plain);
  EXPECT_EQ(std::string(plain->begin(), plain->end()), text);

  // Any change to associated data, ciphertext or tag is refused without plaintext.
  mw::Bytes bad_aad = aad;
  bad_aad[0] ^= 1;
  EXPECT_FALSE(detail::aead_open(cc, key, n, bad_aad, ciphertext,
                                 std::span<const std::uint8_t, 16>(tag.data(), 16)));
  mw::Bytes bad_tag = tag;
  bad_tag[15] ^= 0x80;
  EXPECT_FALSE(detail::aead_open(cc, key, n, aad, ciphertext,
                                 std::span<const std::uint8_t, 16>(bad_tag.data(), 16)));
}

// The sealing and opening paths are built differently; they must agree at every length,
// including across block and padding boundaries.
TEST(SealPayload, OpensAtEveryLength) {
  std::mt19937 rng(7);
  const auto key = key_of(3);
  auto receiver = new_transport_receiver(key);
  std::uint64_t counter = 0;
  for (std::size_t n : {0, 1, 15, 16, 17, 63, 64, 65, 1000, 70'000}) {
    SCOPED_TRACE(n);
    mw::Bytes plain(n);
    for (auto& b : plain) b = static_cast<std::uint8_t>(rng());
    const auto kind = static_cast<std::uint8_t>(rng());
    const auto sealed = seal_payload(key, counter++, kind, plain);
    ASSERT_EQ(sealed.size(), n + kSealOverhead);
    const auto opened = open_payload(receiver, sealed, kind);
    ASSERT_TRUE(opened) << open_error_text(opened.error());
    EXPECT_EQ(*opened, plain);
  }
}

TEST(SealFrame, CountsFromZeroAndKeepsKind) {
  auto sender = new_transport_sender(key_of(1));
  const auto first = seal_frame(sender, encode_frame(FrameKind::Touch, mw::Bytes{1, 2, 3}));
  const auto second = seal_frame(sender, encode_frame(FrameKind::Touch, mw::Bytes{1, 2, 3}));
  EXPECT_EQ(sender.next_counter, 2u);

  FrameDecoder d;
  auto frames = decode_frames(d, first);
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::Touch);
  ASSERT_EQ(frames[0].payload.size(), 3 + kSealOverhead);
  EXPECT_EQ(mw::Bytes(frames[0].payload.begin(), frames[0].payload.begin() + 12),
            mw::Bytes(12, 0));
  EXPECT_EQ(mw::Bytes(second.begin() + 5, second.begin() + 17), hex("000000000000000000000001"));

  auto receiver = new_transport_receiver(key_of(1));
  auto opened =
      open_payload(receiver, frames[0].payload, static_cast<std::uint8_t>(frames[0].kind));
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, (mw::Bytes{1, 2, 3}));

  // An empty body seals to exactly the overhead and opens to nothing.
  const auto empty = seal_frame(sender, encode_empty_frame(FrameKind::RequestKeyframe));
  ASSERT_EQ(empty.size(), kFrameHeaderSize + kSealOverhead);
  EXPECT_EQ(mw::Bytes(empty.begin(), empty.begin() + 5), (mw::Bytes{0, 0, 0, 29, 37}));
  opened = open_payload(receiver, std::span(empty).subspan(5), 37);
  ASSERT_TRUE(opened);
  EXPECT_TRUE(opened->empty());
}

TEST(SealFrame, CopiedSenderSealsTheSame) {
  TransportSender a(key_of(9));
  seal_frame(a, encode_frame(FrameKind::Key, mw::Bytes{1}));
  TransportSender b = a;
  const auto frame = encode_frame(FrameKind::Key, mw::Bytes{4, 5, 6});
  EXPECT_EQ(seal_frame(a, frame), seal_frame(b, frame));
}

// A batch holds exactly what seal_frame makes frame by frame, also after a larger batch left
// its bytes behind in the kept buffer.
TEST(SealedBatch, SameBytesAsSealingOneByOne) {
  TransportSender one_by_one(key_of(3));
  TransportSender batched(key_of(3));
  SealedBatch batch;
  const std::vector<std::vector<mw::Bytes>> batches = {
      {encode_frame(FrameKind::FileChunk, mw::Bytes(70'000, 0x11)),
       encode_empty_frame(FrameKind::RequestKeyframe), encode_frame(FrameKind::Key, mw::Bytes{1, 2})},
      {encode_frame(FrameKind::Touch, mw::Bytes{9})},
      {encode_frame(FrameKind::FileChunk, mw::Bytes(200'000, 0x22)), encode_ping_frame(5)},
  };
  for (const auto& frames : batches) {
    mw::Bytes expected;
    for (const auto& f : frames) {
      const auto sealed = seal_frame(one_by_one, f);
      expected.insert(expected.end(), sealed.begin(), sealed.end());
      batch.add(batched, f);
    }
    EXPECT_EQ(mw::Bytes(batch.bytes().begin(), batch.bytes().end()), expected);
    batch.clear();
  }
  EXPECT_EQ(batched.next_counter, 6u);
}

TEST(OpenPayload, RefusalsLeaveTheReceiverUnchanged) {
  const auto key = key_of(5);
  const mw::Bytes plain = {'h', 'e', 'l', 'l', 'o'};
  const auto good = seal_payload(key, 7, 4, plain);

  auto flipped_ct = good;
  flipped_ct[12] ^= 0x01;
  auto flipped_tag = good;
  flipped_tag.back() ^= 0x40;
  auto flipped_counter = good;
  flipped_counter[11] ^= 0x01;

  struct Case {
    const char* name;
    mw::Bytes sealed;
    std::uint8_t kind;
    TransportKey key;
    OpenError error;
  };
  const Case cases[] = {
      {"27 bytes", mw::Bytes(27, 0), 4, key, OpenError::Malformed},
      {"flipped ciphertext bit", flipped_ct, 4, key, OpenError::Auth},
      {"flipped tag bit", flipped_tag, 4, key, OpenError::Auth},
      {"altered counter", flipped_counter, 4, key, OpenError::Auth},
      {"other kind byte", good, 5, key, OpenError::Auth},
      {"arrived as Unknown", good, 255, key, OpenError::Auth},
      {"other key", good, 4, key_of(6), OpenError::Auth},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = new_transport_receiver(c.key);
    const auto result = open_payload(r, c.sealed, c.kind);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error(), c.error);
    EXPECT_TRUE(r.seen.empty());
    EXPECT_EQ(r.highest, 0u);
    // Opened in place, a refusal leaves the bytes as they came.
    mw::Bytes payload = c.sealed;
    EXPECT_EQ(open_payload_in_place(r, payload, c.kind).error(), c.error);
    EXPECT_EQ(payload, c.sealed);
  }

  // A forgery does not burn the counter: the untouched copy still opens, once.
  auto r = new_transport_receiver(key);
  EXPECT_EQ(open_payload(r, flipped_ct, 4).error(), OpenError::Auth);
  const auto opened = open_payload(r, good, 4);
  ASSERT_TRUE(opened);
  EXPECT_EQ(*opened, plain);
  EXPECT_EQ(r.highest, 7u);
  EXPECT_EQ(open_payload(r, good, 4).error(), OpenError::Replay);

  // Sealed as kind 255, it opens as Unknown.
  EXPECT_TRUE(open_payload(r, seal_payload(key, 8, 255, plain), 255));
  EXPECT_EQ(open_error_text(OpenError::TooOld), "TooOld");
}

TEST(OpenPayload, ReplayWindowEdges) {
  const auto key = key_of(2);
  auto r = new_transport_receiver(key);
  auto open = [&](std::uint64_t counter) {
    return open_payload(r, seal_payload(key, counter, 1, {}), 1);
  };

  ASSERT_TRUE(open(5000));
  EXPECT_TRUE(open(3976));
  EXPECT_EQ(open(3975).error(), OpenError::TooOld);
  EXPECT_EQ(open(3976).error(), OpenError::Replay);
  // Far above highest is fine, and an old counter near 2^64 must not wrap into TooOld.
  EXPECT_TRUE(open(std::numeric_limits<std::uint64_t>::max() - 10));
  EXPECT_EQ(r.highest, std::numeric_limits<std::uint64_t>::max() - 10);
  EXPECT_EQ(open(5001).error(), OpenError::TooOld);

  auto fresh = new_transport_receiver(key);
  auto open_fresh = [&](std::uint64_t counter) {
    return open_payload(fresh, seal_payload(key, counter, 1, {}), 1);
  };
  constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
  EXPECT_TRUE(open_fresh(kMax));
  EXPECT_TRUE(open_fresh(kMax - 1024));
  EXPECT_EQ(open_fresh(kMax - 1025).error(), OpenError::TooOld);
}

TEST(OpenPayload, WindowIsPrunedPastFourThousandNinetySix) {
  const auto key = key_of(4);
  TransportSender sender(key);
  auto r = new_transport_receiver(key);
  const auto frame = encode_frame(FrameKind::Audio, mw::Bytes{9});
  for (int i = 0; i <= 4096; ++i) {
    const auto sealed = seal_frame(sender, frame);
    ASSERT_TRUE(open_payload(r, std::span(sealed).subspan(5), 6));
  }
  EXPECT_EQ(r.highest, 4096u);
  EXPECT_EQ(r.seen.size(), 1025u);
  EXPECT_EQ(*std::min_element(r.seen.begin(), r.seen.end()), 3072u);
  // Pruned counters come back as TooOld, kept ones as Replay.
  EXPECT_EQ(open_payload(r, seal_payload(key, 3071, 6, {}), 6).error(), OpenError::TooOld);
  EXPECT_EQ(open_payload(r, seal_payload(key, 3072, 6, {}), 6).error(), OpenError::Replay);
}

// Nonces without the zero prefix are not sent by this side; they skip the window and are not
// remembered.
TEST(OpenPayload, NonCounterNonceBypassesWindow) {
  const auto key = key_of(8);
  const auto sealed = sealed_with_nonce(key, hex("01000000 0000000000000005"), 3, {1, 2});
  auto r = new_transport_receiver(key);
  EXPECT_TRUE(open_payload(r, sealed, 3));
  EXPECT_TRUE(open_payload(r, sealed, 3));
  EXPECT_TRUE(r.seen.empty());
  EXPECT_EQ(r.highest, 0u);
}

}  // namespace
}  // namespace mw::protocol
