#include "mw/link/rtp_h264.hpp"

#include <gtest/gtest.h>

#include <algorithm>

#include "mw/link/access_unit.hpp"

namespace mw::link {
namespace {

Bytes nal(std::uint8_t header, std::size_t size) {
  Bytes n(size);
  n[0] = header;
  for (std::size_t i = 1; i < size; ++i) n[i] = static_cast<std::uint8_t>(i * 7 + size);
  return n;
}

Bytes annexb(const std::vector<Bytes>& nals) {
  Bytes out;
  for (const auto& n : nals) {
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), n.begin(), n.end());
  }
  return out;
}

// A receiver's side of packetization mode 1: single NAL units, STAP-A and FU-A back to NAL
// units. Fails the test on anything malformed.
std::vector<Bytes> depacketize(const std::vector<Bytes>& wires) {
  std::vector<Bytes> nals;
  std::optional<Bytes> fragment;
  for (const auto& wire : wires) {
    auto rtp = parse_rtp(wire);
    EXPECT_TRUE(rtp.has_value());
    if (!rtp) return {};
    auto p = rtp->payload;
    EXPECT_FALSE(p.empty());
    const std::uint8_t type = p[0] & 0x1f;
    if (type == 24) {
      std::size_t at = 1;
      while (at < p.size()) {
        const std::size_t len = (p[at] << 8) | p[at + 1];
        at += 2;
        EXPECT_LE(at + len, p.size());
        nals.emplace_back(p.begin() + at, p.begin() + at + len);
        at += len;
      }
    } else if (type == 28) {
      const bool start = p[1] & 0x80, end = p[1] & 0x40;
      EXPECT_FALSE(start && end);
      if (start) {
        EXPECT_FALSE(fragment.has_value());
        fragment = Bytes{static_cast<std::uint8_t>((p[0] & 0xe0) | (p[1] & 0x1f))};
      }
      EXPECT_TRUE(fragment.has_value());
      if (!fragment) return {};
      fragment->insert(fragment->end(), p.begin() + 2, p.end());
      if (end) {
        nals.push_back(std::move(*fragment));
        fragment.reset();
      }
    } else {
      nals.emplace_back(p.begin(), p.end());
    }
  }
  EXPECT_FALSE(fragment.has_value());
  return nals;
}

std::vector<Bytes> wires(const PacketList& packets) {
  std::vector<Bytes> out;
  for (const auto& p : packets) out.push_back(p.wire());
  return out;
}

TEST(H264Packetizer, KeyPictureRoundTrip) {
  const std::vector<Bytes> nals = {nal(0x67, 12), nal(0x68, 4), nal(0x06, 30),
                                   nal(0x65, 1188), nal(0x65, 1189), nal(0x65, 5000)};
  H264Packetizer packetizer(65530);
  auto packets = packetizer.packetize(annexb(nals), 4242);
  ASSERT_TRUE(packets.has_value());
  EXPECT_EQ(depacketize(wires(*packets)), nals);

  // STAP-A(sps,pps), SEI, 1188 single, 1189 -> 2 fragments, 5000 -> 5 fragments.
  ASSERT_EQ(packets->size(), 1u + 1 + 1 + 2 + 5);
  EXPECT_EQ((*packets)[0].payload()[0], 0x78);  // NRI 3, type 24
  for (std::size_t i = 0; i < packets->size(); ++i) {
    const auto& p = (*packets)[i];
    EXPECT_LE(p.size, kMaxVideoPayload);
    EXPECT_EQ(p.header.marker, i + 1 == packets->size());
    EXPECT_EQ(p.header.sequence, static_cast<std::uint16_t>(65530 + i));  // wraps at 2^16
    EXPECT_EQ(p.header.timestamp, 4242u);
    EXPECT_EQ(p.header.payload_type, kPlaceholderPayloadType);
    EXPECT_EQ(p.header.ssrc, 0u);
  }
  // The FU-A indicator keeps the NAL's NRI; its header carries the type.
  EXPECT_EQ((*packets)[3].payload()[0], (0x65 & 0xe0) | 28);
  EXPECT_EQ((*packets)[3].payload()[1], 0x80 | 5);
  EXPECT_EQ((*packets)[4].payload()[1], 0x40 | 5);
  EXPECT_EQ(packetizer.next_sequence(), static_cast<std::uint16_t>(65530 + packets->size()));
}

TEST(H264Packetizer, SequenceRunsOnAcrossPicturesAndEmptyInputFails) {
  H264Packetizer packetizer(100);
  ASSERT_TRUE(packetizer.packetize(annexb({nal(0x41, 10)}), 0).has_value());
  EXPECT_FALSE(packetizer.packetize(Bytes{1, 2, 3}, 0).has_value());
  auto second = packetizer.packetize(annexb({nal(0x41, 10)}), 3000);
  ASSERT_TRUE(second.has_value());
  ASSERT_EQ(second->size(), 1u);
  EXPECT_EQ((*second)[0].header.sequence, 101);
  EXPECT_TRUE((*second)[0].header.marker);
}

TEST(H264Packetizer, ViewerCopyRewritesHeadersAndSharesPayload) {
  H264Packetizer packetizer(7);
  auto packets = packetizer.packetize(annexb({nal(0x65, 3000)}), 0);
  ASSERT_TRUE(packets.has_value());
  const auto copy = rewrite_for_viewer(*packets, 0x01020304, 0xdeadbeef, 96);
  ASSERT_EQ(copy.size(), packets->size());
  for (std::size_t i = 0; i < copy.size(); ++i) {
    EXPECT_EQ(copy[i].buffer.get(), (*packets)[i].buffer.get());
    EXPECT_EQ(copy[i].header.sequence, (*packets)[i].header.sequence);
    EXPECT_EQ(copy[i].header.marker, (*packets)[i].header.marker);
  }
  const Bytes wire = copy.back().wire();
  const Bytes header(wire.begin(), wire.begin() + 12);
  const std::uint16_t seq = copy.back().header.sequence;
  EXPECT_EQ(header, (Bytes{0x80, 0x80 | 96, std::uint8_t(seq >> 8), std::uint8_t(seq), 1, 2, 3, 4,
                           0xde, 0xad, 0xbe, 0xef}));
}

TEST(H264Packetizer, ViewerCopyCarriesTheZeroPlayoutDelayOnEveryPacket) {
  H264Packetizer packetizer(7);
  auto packets = packetizer.packetize(annexb({nal(0x65, 3000)}), 0);
  ASSERT_TRUE(packets.has_value());
  ASSERT_GT(packets->size(), 1u);
  for (const auto& p : rewrite_for_viewer(*packets, 1, 2, 96, 5)) {
    const Bytes wire = p.wire();
    ASSERT_EQ(wire.size(), kRtpHeaderSize + kPlayoutDelayExtensionSize + p.size);
    EXPECT_EQ(wire[0], 0x90);  // the extension bit
    // 0xBEDE, one word: id 5 with three bytes, minimum and maximum 0.
    EXPECT_EQ(Bytes(wire.begin() + 12, wire.begin() + 20), (Bytes{0xbe, 0xde, 0, 1, 0x52, 0, 0, 0}));
    EXPECT_TRUE(std::equal(p.payload().begin(), p.payload().end(), wire.begin() + 20));
  }
  // Without an agreed id (or with one the one-byte form cannot carry) the packet is plain.
  for (std::uint8_t id : {0, 15}) {
    const Bytes wire = rewrite_for_viewer(*packets, 1, 2, 96, id).front().wire();
    EXPECT_EQ(wire[0], 0x80);
    EXPECT_EQ(wire.size(), kRtpHeaderSize + packets->front().size);
  }
}

TEST(VideoRtpClock, ElapsedNinetyKilohertzFromTheFirstPicture) {
  VideoRtpClock clock;
  EXPECT_EQ(clock.timestamp_for(5'000'000), 0u);
  EXPECT_EQ(clock.timestamp_for(5'033'333), 2999u);
  EXPECT_EQ(clock.timestamp_for(4'000'000), 0u);  // earlier than the first
  // 2^32 ticks wrap: 47721.858844 s later.
  EXPECT_EQ(clock.timestamp_for(5'000'000 + 47'721'858'845ull), 0u);
  EXPECT_EQ(clock.timestamp_for(~0ull), static_cast<std::uint32_t>(
                                            (static_cast<unsigned __int128>(~0ull - 5'000'000) * 90000) / 1000000));
}

}  // namespace
}  // namespace mw::link
