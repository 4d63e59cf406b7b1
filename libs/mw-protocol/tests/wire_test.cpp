#include "mw/protocol/wire.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>

namespace mw::protocol {
namespace {

mw::Bytes concat(std::initializer_list<mw::Bytes> parts) {
  mw::Bytes out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

mw::Bytes filled(std::size_t n, std::uint8_t v) { return mw::Bytes(n, v); }

TEST(EncodeFrame, LengthKindPayload) {
  const mw::Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8};
  const auto frame = encode_frame(std::uint8_t{9}, payload);
  ASSERT_EQ(frame.size(), 13u);
  EXPECT_EQ(mw::Bytes(frame.begin(), frame.begin() + 5), (mw::Bytes{0, 0, 0, 9, 9}));
  EXPECT_EQ(mw::Bytes(frame.begin() + 5, frame.end()), payload);

  EXPECT_EQ(encode_empty_frame(FrameKind::RequestKeyframe), (mw::Bytes{0, 0, 0, 1, 37}));
  // The length field is big-endian across all four bytes.
  const auto big = encode_frame(FrameKind::Video, filled(0x123456, 0));
  EXPECT_EQ(mw::Bytes(big.begin(), big.begin() + 5), (mw::Bytes{0, 0x12, 0x34, 0x57, 1}));
}

TEST(FrameKinds, NamesAndUnknownBytes) {
  EXPECT_EQ(frame_kind_name(FrameKind::Metadata), "Metadata");
  EXPECT_EQ(frame_kind_name(FrameKind::ScreenControl), "ScreenControl");
  EXPECT_EQ(frame_kind_name(FrameKind::ViewerState), "ViewerState");
  EXPECT_EQ(frame_kind_name(FrameKind::Unknown), "Unknown");
  std::set<std::string_view> names;
  for (int k = 0; k < kNamedFrameKinds; ++k)
    names.insert(frame_kind_name(static_cast<FrameKind>(k)));
  EXPECT_EQ(names.size(), std::size_t{kNamedFrameKinds});
  EXPECT_FALSE(names.contains("Unknown"));

  EXPECT_EQ(frame_kind_from_byte(55), FrameKind::ViewerState);
  for (std::uint8_t b : {56, 200, 255}) EXPECT_EQ(frame_kind_from_byte(b), FrameKind::Unknown);
}

TEST(DecodeFrames, KindBytesOfFiftySixAndAboveDecodeAsUnknownWithPayload) {
  FrameDecoder d;
  const auto frames = decode_frames(d, concat({encode_frame(std::uint8_t{56}, mw::Bytes{1}),
                                               encode_frame(std::uint8_t{200}, mw::Bytes{2}),
                                               encode_frame(std::uint8_t{255}, mw::Bytes{3})}));
  ASSERT_EQ(frames.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(frames[i].kind, FrameKind::Unknown);
    EXPECT_EQ(frames[i].payload, mw::Bytes{static_cast<std::uint8_t>(i + 1)});
  }
}

struct ShortCase {
  const char* name;
  mw::Bytes input;
  std::size_t frames;
  std::uint64_t skipped;
  std::uint64_t read_offset;
};

TEST(DecodeFrames, HeadersAndDamage) {
  const ShortCase cases[] = {
      {"three bytes wait", {0, 0, 0}, 0, 0, 0},
      {"header of a longer frame waits", {0, 0, 0, 9, 9, 1, 2}, 0, 0, 0},
      {"L=1 is an empty frame", {0, 0, 0, 1, 9}, 1, 0, 5},
      {"largest L waits for its bytes", {0x04, 0, 0, 0, 1, 1, 2, 3}, 0, 0, 0},
      {"L above the largest skips one byte", {0x04, 0, 0, 1}, 0, 1, 1},
      {"L=0 skips byte by byte", {0, 0, 0, 0, 0, 0, 0, 0}, 0, 5, 5},
      {"zeros then a frame", concat({filled(8, 0), encode_frame(std::uint8_t{7}, {})}), 1, 8, 13},
      {"three garbage bytes then a frame",
       concat({{0xFF, 0xFF, 0xFF}, encode_frame(std::uint8_t{5}, mw::Bytes{0xAA, 0xBB})}), 1, 3,
       10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FrameDecoder d;
    const auto frames = decode_frames(d, c.input);
    EXPECT_EQ(frames.size(), c.frames);
    EXPECT_EQ(d.frames_decoded, c.frames);
    EXPECT_EQ(d.bytes_skipped, c.skipped);
    EXPECT_EQ(d.read_offset, c.read_offset);
  }
}

TEST(DecodeFrames, EmptyFrameAndPayloadAfterGarbage) {
  FrameDecoder d;
  auto frames = decode_frames(d, mw::Bytes{0, 0, 0, 1, 9});
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::Ping);
  EXPECT_TRUE(frames[0].payload.empty());

  frames = decode_frames(
      d, concat({{0xFF, 0xFF, 0xFF}, encode_frame(std::uint8_t{5}, mw::Bytes{0xAA, 0xBB})}));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::Key);
  EXPECT_EQ(frames[0].payload, (mw::Bytes{0xAA, 0xBB}));
}

TEST(DecodeFrames, LargestFrameCompletes) {
  FrameDecoder d;
  const mw::Bytes header = {0x04, 0, 0, 0, 26};
  EXPECT_TRUE(decode_frames(d, header).empty());
  const auto frames = decode_frames(d, filled(kMaxPayload, 0x5A));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].kind, FrameKind::ScreenVideo);
  EXPECT_EQ(frames[0].payload.size(), kMaxPayload);
  EXPECT_EQ(d.bytes_skipped, 0u);
}

TEST(DecodeFrames, PartialFrameCompletesOnLaterCall) {
  const auto a = encode_frame(FrameKind::Sps, mw::Bytes{1, 2, 3});
  const auto b = encode_frame(FrameKind::Pps, mw::Bytes{4});
  const auto c = encode_frame(FrameKind::Video, filled(20, 7));
  const auto stream = concat({a, b, c});
  const std::size_t cut = a.size() + b.size() + c.size() / 2;

  FrameDecoder d;
  auto first = decode_frames(d, std::span(stream).first(cut));
  ASSERT_EQ(first.size(), 2u);
  EXPECT_EQ(first[0].kind, FrameKind::Sps);
  EXPECT_EQ(first[1].payload, mw::Bytes{4});
  auto rest = decode_frames(d, std::span(stream).subspan(cut));
  ASSERT_EQ(rest.size(), 1u);
  EXPECT_EQ(rest[0].kind, FrameKind::Video);
  EXPECT_EQ(rest[0].payload, filled(20, 7));
  EXPECT_TRUE(decode_frames(d, {}).empty());
  EXPECT_EQ(d.frames_decoded, 3u);
}

// A buffer of `total` bytes: two whole frames of `consumed` bytes, then a partial one.
FrameDecoder decoder_after_consuming(std::size_t consumed, std::size_t total = 100'000) {
  mw::Bytes stream;
  const std::size_t frame_size = consumed / 2;
  for (int i = 0; i < 2; ++i) {
    auto f = encode_frame(FrameKind::Video, filled(frame_size - kFrameHeaderSize, 1));
    stream.insert(stream.end(), f.begin(), f.end());
  }
  auto partial = encode_frame(FrameKind::Video, filled(200'000, 2));
  partial.resize(total - stream.size());
  stream.insert(stream.end(), partial.begin(), partial.end());
  FrameDecoder d;
  EXPECT_EQ(decode_frames(d, stream).size(), 2u);
  return d;
}

TEST(DecodeFrames, CompactsOnlyAfterEnoughIsConsumed) {
  const auto compacted = decoder_after_consuming(70'000);
  EXPECT_EQ(compacted.read_offset, 0u);
  EXPECT_EQ(compacted.buffer.size(), 30'000u);
  EXPECT_EQ(compacted.buffer[4], std::uint8_t{1});  // the partial frame's kind byte is first

  const auto kept = decoder_after_consuming(40'000);
  EXPECT_EQ(kept.read_offset, 40'000u);
  EXPECT_EQ(kept.buffer.size(), 100'000u);

  // Past 64 KiB, but less than half of the buffer.
  const auto half = decoder_after_consuming(70'000, 150'000);
  EXPECT_EQ(half.read_offset, 70'000u);
  EXPECT_EQ(half.buffer.size(), 150'000u);
}

TEST(DecodeFrames, SkippedBytesNeverCompact) {
  FrameDecoder d;
  decode_frames(d, filled(0x20000, 0xFF));
  EXPECT_EQ(d.bytes_skipped, 0x20000u - 3);
  EXPECT_EQ(d.read_offset, 0x20000u - 3);
  EXPECT_EQ(d.buffer.size(), 0x20000u);
}

// The same stream gives the same frames however it is cut into reads. Garbage runs use bytes
// of 5 or more, which can never start a valid length, so every frame survives them exactly.
TEST(DecodeFrames, ChunkingDoesNotChangeTheFrames) {
  std::mt19937 rng(20240611);
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    mw::Bytes stream;
    std::vector<Frame> sent;
    std::uint64_t garbage = 0;
    for (int i = 0; i < 60; ++i) {
      if (rng() % 4 == 0) {
        const std::size_t n = 1 + rng() % 9;
        for (std::size_t j = 0; j < n; ++j)
          stream.push_back(static_cast<std::uint8_t>(5 + rng() % 251));
        garbage += n;
      }
      const std::size_t size = rng() % 3 == 0 ? rng() % 40'000 : rng() % 300;
      Frame f{static_cast<FrameKind>(rng() % kNamedFrameKinds), mw::Bytes(size)};
      for (auto& b : f.payload) b = static_cast<std::uint8_t>(rng());
      const auto enc = encode_frame(f.kind, f.payload);
      stream.insert(stream.end(), enc.begin(), enc.end());
      sent.push_back(std::move(f));
    }

    FrameDecoder whole;
    const auto all = decode_frames(whole, stream);

    FrameDecoder chunked;
    std::vector<Frame> chunked_frames;
    // The same cuts through visit_frames, which hands frames over where they lie, and through
    // both taking turns on one decoder (as a session does after its handshake).
    FrameDecoder visited, mixed;
    std::vector<Frame> visited_frames, mixed_frames;
    std::mt19937 turns(static_cast<unsigned>(round));  // its own, so the cuts stay as they were
    for (std::size_t at = 0; at < stream.size();) {
      // Mostly large reads, with runs of tiny ones that split headers.
      const std::size_t want = rng() % 3 == 0 ? rng() % 5 : rng() % 70'000;
      const std::size_t n = std::min<std::size_t>(stream.size() - at, want);
      const auto read = std::span(stream).subspan(at, n);
      for (auto& f : decode_frames(chunked, read)) chunked_frames.push_back(std::move(f));
      // A copy of the read that is overwritten afterwards: a frame kept past its visit would
      // show the damage.
      mw::Bytes scratch(read.begin(), read.end());
      visit_frames(visited, scratch, [&](FrameKind kind, std::span<const std::uint8_t> payload) {
        visited_frames.push_back({kind, mw::Bytes(payload.begin(), payload.end())});
      });
      std::fill(scratch.begin(), scratch.end(), std::uint8_t{0xEE});
      if (turns() % 2 == 0) {
        for (auto& f : decode_frames(mixed, read)) mixed_frames.push_back(std::move(f));
      } else {
        visit_frames(mixed, read, [&](FrameKind kind, std::span<const std::uint8_t> payload) {
          mixed_frames.push_back({kind, mw::Bytes(payload.begin(), payload.end())});
        });
      }
      at += n;
      ASSERT_LE(chunked.read_offset, chunked.buffer.size());
      ASSERT_LE(visited.read_offset, visited.buffer.size());
      // visit_frames keeps no more than one frame's bytes received so far (at most 40,004) and
      // the garbage just before it.
      ASSERT_LE(visited.buffer.size(), 41'000u);
    }

    ASSERT_EQ(all.size(), sent.size());
    ASSERT_EQ(chunked_frames.size(), sent.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(all[i].kind, sent[i].kind);
      EXPECT_EQ(all[i].payload, sent[i].payload);
      EXPECT_EQ(chunked_frames[i].kind, sent[i].kind);
      EXPECT_EQ(chunked_frames[i].payload, sent[i].payload);
    }
    EXPECT_EQ(whole.bytes_skipped, garbage);
    EXPECT_EQ(chunked.bytes_skipped, garbage);
    EXPECT_EQ(chunked.frames_decoded, sent.size());
    EXPECT_EQ(chunked.buffer.size() - chunked.read_offset, 0u);
    for (const auto* got : {&visited_frames, &mixed_frames}) {
      ASSERT_EQ(got->size(), sent.size());
      for (std::size_t i = 0; i < sent.size(); ++i) {
        EXPECT_EQ((*got)[i].kind, sent[i].kind);
        EXPECT_EQ((*got)[i].payload, sent[i].payload);
      }
    }
    for (const auto* d : {&visited, &mixed}) {
      EXPECT_EQ(d->bytes_skipped, garbage);
      EXPECT_EQ(d->frames_decoded, sent.size());
      EXPECT_EQ(d->buffer.size() - d->read_offset, 0u);
    }
  }
}

TEST(PingBody, MicrosecondsBigEndian) {
  const std::uint64_t new_year_2021 = 1'609'459'200'000'000;
  const mw::Bytes expected = {0x00, 0x05, 0xB7, 0xCB, 0x6B, 0xE5, 0x80, 0x00};
  EXPECT_EQ(encode_ping_payload(new_year_2021), expected);
  EXPECT_EQ(decode_ping_payload(expected), new_year_2021);
  EXPECT_EQ(encode_ping_frame(new_year_2021), encode_frame(FrameKind::Ping, expected));
  EXPECT_EQ(decode_ping_payload(mw::Bytes(7)), std::nullopt);
  EXPECT_EQ(decode_ping_payload(mw::Bytes(9)), std::nullopt);
}

}  // namespace
}  // namespace mw::protocol
