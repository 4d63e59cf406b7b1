#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <thread>

#include "mw/vcam/frame_ring.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/testing.hpp"
#include "ring_fixture.hpp"

namespace mw::vcam {
namespace {

using test::RingFolderTest;
using ::testing::HasSubstr;
using ::testing::StartsWith;

std::uint32_t u32_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return b[off] | (b[off + 1] << 8) | (b[off + 2] << 16) | (std::uint32_t(b[off + 3]) << 24);
}
std::uint64_t u64_at(const std::vector<std::uint8_t>& b, std::size_t off) {
  return u32_at(b, off) | (std::uint64_t(u32_at(b, off + 4)) << 32);
}

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

using FrameRing = RingFolderTest;

TEST_F(FrameRing, PathFollowsProgramDataOrIsNone) {
  EXPECT_EQ(frame_ring_path(), ring_file());
  EXPECT_EQ(ring_path(kDisplayRingName), folder() / "vdisplay-ring.bin");
  win::testing::set_environment_override("ProgramData", std::nullopt);
  EXPECT_EQ(frame_ring_path(), std::nullopt);
  EXPECT_EQ(create_frame_ring(4, 2, 30).error(), "ProgramData names no folder for the ring");
  EXPECT_FALSE(open_frame_ring());
}

TEST_F(FrameRing, CreationWritesTheHeaderLayout) {
  auto ring = create_frame_ring(4, 2, 30);
  ASSERT_TRUE(ring) << ring.error();
  const auto b = read_bytes(ring_file());
  ASSERT_EQ(b.size(), 64u + 4 * 2 * 8);
  EXPECT_EQ((std::vector<std::uint8_t>{b[0], b[1], b[2], b[3]}), (std::vector<std::uint8_t>{0x56, 0x4D, 0x57, 0x4D}));
  EXPECT_EQ(u32_at(b, 4), 1u);
  EXPECT_EQ(u32_at(b, 8), 4u);
  EXPECT_EQ(u32_at(b, 12), 2u);
  EXPECT_EQ(u32_at(b, 16), 30u);
  EXPECT_EQ(u32_at(b, 20), 16u);
  EXPECT_EQ(u64_at(b, 24), 0u);
  EXPECT_EQ(u32_at(b, 32), 0u);

  // Nothing published yet: a reader sees a valid header but no picture.
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  EXPECT_TRUE(parse_ring_header(reader->view()));
  EXPECT_FALSE(read_ring_frame(*reader));
}

TEST_F(FrameRing, SizeLimits) {
  struct Case {
    std::uint32_t w, h;
    const char* error;  // nullptr: accepted
  } cases[] = {
      {8192, 8192, nullptr},
      {8193, 1, "frame size 8193x1 exceeds the 8192-pixel ring limit"},
      {1, 8193, "frame size 1x8193 exceeds the 8192-pixel ring limit"},
      {0, 5, "frame size must be non-zero"},
      {5, 0, "frame size must be non-zero"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h);
    auto ring = create_frame_ring(c.w, c.h, 30);
    if (c.error) {
      ASSERT_FALSE(ring);
      EXPECT_EQ(ring.error(), c.error);
    } else {
      ASSERT_TRUE(ring) << ring.error();
      EXPECT_EQ(std::filesystem::file_size(ring_file()), 536'870'976u);
    }
  }
}

TEST_F(FrameRing, PublicationsAlternateBuffersAndAdvanceTheSequence) {
  auto ring = create_frame_ring(2, 2, 25);
  ASSERT_TRUE(ring);
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  const std::size_t n = 16;

  ASSERT_TRUE(write_ring_frame(*ring, filled(n, 0xA1)));
  auto b = read_bytes(ring_file());
  EXPECT_EQ(u64_at(b, 24), 1u);
  EXPECT_EQ(u32_at(b, 32), 1u);
  EXPECT_EQ(b[64 + n], 0xA1);  // first publication lands in buffer 1
  auto f = read_ring_frame(*reader);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sequence, 1u);
  EXPECT_EQ(f->front_index, 1u);
  EXPECT_EQ(f->fps, 25u);
  EXPECT_EQ(f->pixels, filled(n, 0xA1));

  ASSERT_TRUE(write_ring_frame(*ring, filled(n, 0xB2)));
  f = read_ring_frame(*reader);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sequence, 2u);
  EXPECT_EQ(f->front_index, 0u);
  EXPECT_EQ(f->pixels, filled(n, 0xB2));

  // A picture of the wrong size leaves the ring as it was.
  auto refused = write_ring_frame(*ring, filled(n - 4, 0xCC));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "frame is 12 bytes, expected 16");
  b = read_bytes(ring_file());
  EXPECT_EQ(u64_at(b, 24), 2u);
  EXPECT_EQ(u32_at(b, 32), 0u);
  EXPECT_EQ(ring->frames_written(), 2u);

  // A new writer restarts the header at sequence 0: readers must not assume it only grows.
  ring = create_frame_ring(2, 2, 25);
  ASSERT_TRUE(ring);
  EXPECT_FALSE(read_ring_frame(*reader));
  ASSERT_TRUE(write_ring_frame(*ring, filled(n, 0x11)));
  f = read_ring_frame(*reader);
  ASSERT_TRUE(f);
  EXPECT_EQ(f->sequence, 1u);
}

TEST_F(FrameRing, LargerFileIsKeptAtItsSize) {
  std::filesystem::create_directories(folder());
  write_bytes(ring_file(), filled(10'000, 0x7E));
  auto ring = create_frame_ring(4, 4, 30);
  ASSERT_TRUE(ring) << ring.error();
  const auto b = read_bytes(ring_file());
  EXPECT_EQ(b.size(), 10'000u);
  EXPECT_EQ(b[40], 0x7E);  // reserved bytes are never written
  EXPECT_EQ(b[64 + 4 * 4 * 8], 0x7E);
}

// Ring headers written by hand, and what a reader makes of each.
TEST_F(FrameRing, ReaderRules) {
  std::filesystem::create_directories(folder());
  struct Case {
    const char* name;
    std::uint32_t magic = kRingMagic, version = 1, width = 4, height = 2, stride = 16, front = 0;
    std::uint64_t sequence = 8;
    std::int64_t size_delta = 0;  // against 64 + 2 x stride x height
    bool frame;
  } cases[] = {
      {.name = "valid", .frame = true},
      {.name = "front index 1", .front = 1, .sequence = 7, .frame = true},
      // Publication n names buffer n mod 2: anything else is a header the writer is still storing.
      {.name = "front index 1 under an even sequence", .front = 1, .frame = false},
      {.name = "front index 0 under an odd sequence", .sequence = 7, .frame = false},
      {.name = "microphone magic", .magic = 0x4D574D41, .frame = false},
      {.name = "version 2", .version = 2, .frame = false},
      {.name = "width 8192", .width = 8192, .height = 1, .stride = 32768, .frame = true},
      {.name = "width 8193", .width = 8193, .height = 1, .stride = 32772, .frame = false},
      {.name = "padded stride", .stride = 20, .frame = false},
      {.name = "front index 2", .front = 2, .frame = false},
      {.name = "one byte short", .size_delta = -1, .frame = false},
      {.name = "nothing published", .sequence = 0, .frame = false},
      {.name = "longer file", .size_delta = 100, .frame = true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::uint64_t n = std::uint64_t(c.stride) * c.height;
    std::vector<std::uint8_t> file(std::size_t(std::int64_t(64 + 2 * n) + c.size_delta), 0);
    const std::uint32_t head[6] = {c.magic, c.version, c.width, c.height, 30, c.stride};
    std::memcpy(file.data(), head, sizeof head);
    std::memcpy(file.data() + 24, &c.sequence, 8);
    std::memcpy(file.data() + 32, &c.front, 4);
    if (c.front <= 1 && 64 + (c.front + 1) * n <= file.size()) file[64 + c.front * n] = 0x5A;
    write_bytes(ring_file(), file);

    auto reader = open_frame_ring();
    ASSERT_TRUE(reader);
    auto frame = read_ring_frame(*reader);
    ASSERT_EQ(frame.has_value(), c.frame);
    if (frame) {
      EXPECT_EQ(frame->sequence, c.sequence);
      EXPECT_EQ(frame->pixels.size(), n);
      EXPECT_EQ(frame->pixels[0], 0x5A);
    }
  }
}

TEST_F(FrameRing, FrontBufferOneOfA720pRing) {
  auto ring = create_frame_ring(1280, 720, 30);
  ASSERT_TRUE(ring);
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  auto header = parse_ring_header(reader->view());
  ASSERT_TRUE(header);
  header->front_index = 1;
  auto sizes = ring_frame_sizes(*header, reader->file_size());
  ASSERT_TRUE(sizes);
  EXPECT_EQ(sizes->buffer_length, 3'686'400u);
  EXPECT_EQ(sizes->front_offset, 3'686'464u);
}

TEST_F(FrameRing, MissingOrEmptyFileGivesNoReader) {
  EXPECT_FALSE(open_frame_ring());
  std::filesystem::create_directories(folder());
  write_bytes(ring_file(), {});
  EXPECT_FALSE(open_frame_ring());
}

TEST_F(FrameRing, FolderThatCannotBeCreated) {
  write_bytes(program_data_, {1});  // ProgramData is a file
  auto ring = create_frame_ring(2, 2, 30);
  ASSERT_FALSE(ring);
  EXPECT_THAT(ring.error(), StartsWith("create " + folder().string() + ": "));
  EXPECT_THAT(ring.error(), HasSubstr("(os error "));
}

// The writer stores the sequence before the front index. A header read between the two names
// the buffer of the previous picture, which the writer fills next: that is no picture to copy.
TEST_F(FrameRing, HeaderCaughtBetweenSequenceAndFrontIndexGivesNoPicture) {
  auto ring = create_frame_ring(2, 2, 30);
  ASSERT_TRUE(ring);
  ASSERT_TRUE(write_ring_frame(*ring, filled(16, 1)));
  ASSERT_TRUE(write_ring_frame(*ring, filled(16, 2)));  // sequence 2 in buffer 0
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  auto settled = read_ring_frame(*reader);
  ASSERT_TRUE(settled);
  EXPECT_EQ(settled->sequence, 2u);
  EXPECT_EQ(settled->pixels, filled(16, 2));

  // Sequence 3 stored, its front index (1) not yet: the header still names buffer 0. Written in
  // place, past both mappings, as another process's stores would land.
  const auto poke = [&](std::streamoff offset, std::uint8_t value) {
    std::fstream file(ring_file(), std::ios::in | std::ios::out | std::ios::binary);
    file.seekp(offset);
    file.put(static_cast<char>(value));
  };
  poke(24, 3);
  EXPECT_FALSE(read_ring_frame(*reader));
  poke(32, 1);
  auto next = read_ring_frame(*reader);
  ASSERT_TRUE(next);
  EXPECT_EQ(next->sequence, 3u);
  EXPECT_EQ(next->pixels, filled(16, 1));  // buffer 1 as the test left it
}

// A reader racing a fast writer must only ever hand out whole pictures: every picture here is
// one byte value, so a copy that mixed two publications shows.
TEST_F(FrameRing, ReaderNeverReturnsAPictureTheWriterIsOverwriting) {
  constexpr std::uint32_t kSide = 96;
  auto ring = create_frame_ring(kSide, kSide, 30);
  ASSERT_TRUE(ring);
  auto reader = open_frame_ring();
  ASSERT_TRUE(reader);
  std::atomic<bool> stop{false};
  std::atomic<std::uint64_t> published{0};
  std::thread writer([&] {
    for (std::uint64_t i = 1; !stop; ++i) {
      ring->publish_with([&](std::uint8_t* back) { std::memset(back, int(i & 0xFF), ring->picture_bytes()); });
      published = i;
      if (i % 4 == 0) std::this_thread::yield();
    }
  });
  auto check = [](const RingFrame& f) {
    const std::uint8_t want = f.sequence & 0xFF;
    return std::count(f.pixels.begin(), f.pixels.end(), want) == std::ptrdiff_t(f.pixels.size());
  };
  int frames = 0, torn = 0;
  while (published < 1) std::this_thread::yield();
  for (int attempt = 0; attempt < 200000 && (frames < 500 || published < 2000); ++attempt) {
    if (auto f = read_ring_frame(*reader)) {
      ++frames;
      torn += !check(*f);
    }
  }
  stop = true;
  writer.join();
  EXPECT_EQ(torn, 0) << "of " << frames;
  auto settled = read_ring_frame(*reader);
  ASSERT_TRUE(settled);  // with the writer gone the newest picture is always readable
  EXPECT_TRUE(check(*settled));
}

TEST(ScaleBgra, BoxFilterCases) {
  struct Case {
    const char* name;
    std::uint32_t sw, sh, dw, dh;
    std::vector<std::uint8_t> src, want;
  } cases[] = {
      {"4x2 to 2x1 averages 2x2 boxes, truncating", 4, 2, 2, 1,
       {1, 10, 0, 255, 2, 20, 0, 255, 9, 0, 0, 0, 9, 0, 0, 0,  //
        2, 30, 0, 255, 2, 40, 1, 255, 9, 0, 0, 0, 8, 0, 0, 0},
       {1, 25, 0, 255, 8, 0, 0, 0}},
      {"2x2 to 3x3 repeats by the floor rule", 2, 2, 3, 3,
       {1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3, 4, 4, 4, 4},
       {1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  //
        1, 1, 1, 1, 1, 1, 1, 1, 2, 2, 2, 2,  //
        3, 3, 3, 3, 3, 3, 3, 3, 4, 4, 4, 4}},
      {"3 columns to 2: the second box takes two", 3, 1, 2, 1,
       {10, 0, 0, 0, 20, 0, 0, 0, 31, 0, 0, 0},
       {10, 0, 0, 0, 25, 0, 0, 0}},
      {"same size is a copy of the picture bytes", 1, 1, 1, 1, {1, 2, 3, 4, 99}, {1, 2, 3, 4}},
      {"target size 0", 2, 1, 0, 1, {1, 2, 3, 4, 5, 6, 7, 8}, {}},
      {"fewer bytes than the source size", 2, 1, 1, 1, {1, 2, 3, 4, 5, 6, 7}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(scale_bgra(c.src, c.sw, c.sh, c.dw, c.dh), c.want);
  }
}

}  // namespace
}  // namespace mw::vcam

namespace mw::vcam {
namespace {

// The box filter written the plain way, one target byte at a time.
std::vector<std::uint8_t> reference_scale(const std::vector<std::uint8_t>& src, std::uint64_t sw,
                                          std::uint64_t sh, std::uint64_t dw, std::uint64_t dh) {
  std::vector<std::uint8_t> out(dw * dh * 4);
  for (std::uint64_t y = 0; y < dh; ++y)
    for (std::uint64_t x = 0; x < dw; ++x)
      for (int c = 0; c < 4; ++c) {
        const std::uint64_t y0 = sh * y / dh, y1 = std::min(sh, std::max(sh * (y + 1) / dh, y0 + 1));
        const std::uint64_t x0 = sw * x / dw, x1 = std::min(sw, std::max(sw * (x + 1) / dw, x0 + 1));
        std::uint64_t sum = 0;
        for (auto r = y0; r < y1; ++r)
          for (auto k = x0; k < x1; ++k) sum += src[(r * sw + k) * 4 + c];
        out[(y * dw + x) * 4 + c] = std::uint8_t(sum / ((y1 - y0) * (x1 - x0)));
      }
  return out;
}

TEST(ScaleBgra, MatchesThePlainBoxFilterForAwkwardSizes) {
  struct Size {
    std::uint32_t sw, sh, dw, dh;
  } sizes[] = {{37, 23, 5, 3}, {7, 5, 19, 11}, {300, 1, 7, 1}, {1, 300, 1, 7}, {64, 48, 63, 47},
               {16, 9, 48, 27}, {255, 255, 1, 1}, {30, 20, 45, 13}};
  std::uint32_t seed = 12345;
  for (const auto& s : sizes) {
    SCOPED_TRACE(testing::Message() << s.sw << "x" << s.sh << " to " << s.dw << "x" << s.dh);
    std::vector<std::uint8_t> src(std::size_t(s.sw) * s.sh * 4);
    for (auto& b : src) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    // Uniform boxes of 255 must stay 255: the mean may not be rounded below an exact integer.
    if (s.sw == 255) std::fill(src.begin(), src.end(), 255);
    EXPECT_EQ(scale_bgra(src, s.sw, s.sh, s.dw, s.dh), reference_scale(src, s.sw, s.sh, s.dw, s.dh));
  }
}

TEST(ScaleBgra, MatchesThePlainBoxFilterAcrossSizePairs) {
  struct Pair {
    std::uint32_t sw, sh, dw, dh;
  } pairs[] = {
      {1920, 1080, 1280, 720}, {1280, 720, 1920, 1080}, {1280, 720, 640, 360},  {640, 480, 1280, 720},
      {1280, 720, 640, 480},   {1280, 720, 1279, 719},  {1922, 1082, 1280, 720}, {1920, 1080, 640, 360},
      {1280, 720, 320, 180},   {3, 2, 2, 1},            {7, 5, 3, 4},           {1, 1, 5, 3},
      {2, 1, 3, 1},            {1, 1000, 1, 7},          {1000, 1, 3, 1},         {5, 997, 7, 33},
      {997, 3, 40, 200},       {256, 256, 16, 16},       {257, 257, 16, 16},      {600, 600, 2, 2},
      {16, 1, 1, 1},           {4, 6, 3, 8},             {1920, 1080, 1600, 900}, {12, 2, 10, 1},
  };
  std::uint32_t seed = 2024;
  for (const auto& p : pairs) {
    SCOPED_TRACE(testing::Message() << p.sw << "x" << p.sh << " to " << p.dw << "x" << p.dh);
    std::vector<std::uint8_t> src(std::size_t(p.sw) * p.sh * 4);
    for (auto& b : src) b = std::uint8_t((seed = seed * 1103515245u + 12345u) >> 16);
    const auto got = scale_bgra(src, p.sw, p.sh, p.dw, p.dh);
    ASSERT_EQ(got.size(), std::size_t(p.dw) * p.dh * 4);
    EXPECT_TRUE(got == reference_scale(src, p.sw, p.sh, p.dw, p.dh));
    // All-255 boxes stay 255 and all-0 stay 0: the mean is never rounded past an exact integer.
    for (std::uint8_t v : {std::uint8_t{0}, std::uint8_t{255}}) {
      std::fill(src.begin(), src.end(), v);
      EXPECT_TRUE(scale_bgra(src, p.sw, p.sh, p.dw, p.dh) == std::vector<std::uint8_t>(got.size(), v));
    }
  }
}

TEST(ScaleBgra, EmptyForZeroSizesAndSizesBeyondTheInput) {
  const std::vector<std::uint8_t> six_pixels(24, 7);
  struct Case {
    std::uint32_t sw, sh, dw, dh;
  } cases[] = {{0, 2, 2, 2}, {3, 0, 2, 2}, {3, 2, 2, 0},
               // w * h * 4 wraps to 0 in 64 bits: must not pass for a six-pixel input.
               {0x80000000u, 0x80000000u, 1, 1},
               // A target no vector can hold.
               {1, 1, 0xFFFFFFFFu, 0xFFFFFFFFu}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.sw << "x" << c.sh << " to " << c.dw << "x" << c.dh);
    EXPECT_TRUE(scale_bgra(six_pixels, c.sw, c.sh, c.dw, c.dh).empty());
  }
}

}  // namespace
}  // namespace mw::vcam
