#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <cstring>
#include <fstream>
#include <iterator>

#include "mw/vmic/feed.hpp"
#include "mw/vmic/writer.hpp"
#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::vmic {
namespace {

namespace fs = std::filesystem;

std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}
void write_file(const fs::path& p, std::string_view text) {
  std::ofstream out(p, std::ios::binary | std::ios::trunc);
  out << text;
}
template <class T>
T field(const std::string& bytes, std::size_t offset) {
  T v;
  std::memcpy(&v, bytes.data() + offset, sizeof v);
  return v;
}
template <class T>
void poke(const fs::path& p, std::size_t offset, T v) {
  std::fstream f(p, std::ios::binary | std::ios::in | std::ios::out);
  f.seekp(static_cast<std::streamoff>(offset));
  f.write(reinterpret_cast<const char*>(&v), sizeof v);
}
std::vector<std::uint8_t> bytes_of(std::size_t n, std::uint8_t value) { return std::vector<std::uint8_t>(n, value); }

class MicRingTest : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    const char* path = std::getenv("PATH");
    env_.set("PATH", std::string(MW_BINARY_DIR "/tools/icacls-sim/bin:") + (path ? path : ""));
    ring_ = mic_ring_path().value();
  }
  std::vector<std::string> icacls_calls() {
    std::vector<std::string> lines;
    std::ifstream in(root_ / "icacls-calls.jsonl");
    for (std::string l; std::getline(in, l);) lines.push_back(l);
    return lines;
  }
  fs::path ring_;
};

TEST_F(MicRingTest, RefusesBadParameters) {
  struct Case {
    std::uint32_t rate, channels, capacity;
    const char* error;
  };
  const Case cases[] = {
      {7999, 1, 4096, "unsupported sample rate 7999"},
      {192001, 1, 4096, "unsupported sample rate 192001"},
      {48000, 3, 4096, "unsupported channel count 3"},
      {48000, 0, 4096, "unsupported channel count 0"},
      {48000, 2, 4098, "unsupported ring capacity 4098"},
      {48000, 1, 4094, "unsupported ring capacity 4094"},
      {48000, 1, 67108866, "unsupported ring capacity 67108866"},
  };
  for (const auto& c : cases) {
    auto r = create_mic_ring(c.rate, c.channels, c.capacity);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_FALSE(fs::exists(ring_));
  EXPECT_TRUE(create_mic_ring(48000, 1, 67108864));
}

TEST_F(MicRingTest, CreatesTheFileWithItsHeaderAccessAndAcl) {
  auto w = create_mic_ring(48000, 1, 384000);
  ASSERT_TRUE(w) << w.error();
  EXPECT_EQ(ring_, root_ / "ProgramData" / "Myrtlewave" / "vmic-ring.bin");
  const std::string b = read_file(ring_);
  ASSERT_EQ(b.size(), 64u + 384000u);
  EXPECT_EQ(b.substr(0, 4), "\x41\x4D\x57\x4D");
  EXPECT_EQ(field<std::uint32_t>(b, 4), 1u);
  EXPECT_EQ(field<std::uint32_t>(b, 8), 48000u);
  EXPECT_EQ(field<std::uint32_t>(b, 12), 1u);
  EXPECT_EQ(field<std::uint32_t>(b, 16), 16u);
  EXPECT_EQ(field<std::uint32_t>(b, 20), 384000u);
  EXPECT_EQ(b.substr(24, 40), std::string(40, '\0'));
  struct stat st {};
  ASSERT_EQ(::stat(ring_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0666u);
  EXPECT_EQ(icacls_calls(),
            (std::vector<std::string>{"[\"" + ring_.string() +
                                      "\",\"/inheritance:r\",\"/grant:r\",\"SYSTEM:(F)\",\"Administrators:(F)\","
                                      "\"LOCAL SERVICE:(F)\",\"INTERACTIVE:(F)\"]"}));
}

TEST_F(MicRingTest, ReusesALargerFileAndResetsOnlyTheHeader) {
  fs::create_directories(ring_.parent_path());
  std::string old(64 + 8192, 'x');
  write_file(ring_, old);
  auto w = create_mic_ring(48000, 2, 4096);
  ASSERT_TRUE(w) << w.error();
  const std::string b = read_file(ring_);
  EXPECT_EQ(b.size(), old.size());
  EXPECT_EQ(field<std::uint64_t>(b, 24), 0u);
  EXPECT_EQ(field<std::uint64_t>(b, 32), 0u);
  EXPECT_EQ(b.substr(48, 16), std::string(16, 'x'));  // spare bytes are never written
  EXPECT_EQ(b[64], 'x');
}

TEST_F(MicRingTest, RefusesLinksAndReportsIcaclsFailures) {
  fs::create_directories(ring_.parent_path());
  fs::create_symlink(root_ / "elsewhere", ring_);
  auto linked = create_mic_ring(48000, 1, 4096);
  ASSERT_FALSE(linked);
  EXPECT_TRUE(linked.error().starts_with("CreateFileW: ")) << linked.error();
  EXPECT_FALSE(fs::exists(root_ / "elsewhere"));
  fs::remove(ring_);

  write_file(root_ / "icacls.json", R"({"exitCode": 1332, "stdout": "x", "stderr": "  No mapping between account names\r\n"})");
  auto failed = create_mic_ring(48000, 1, 4096);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "icacls failed on " + ring_.string() + ": No mapping between account names");
  write_file(root_ / "icacls.json", "{\"exitCode\": 5, \"stdout\": \" Access is denied. \\r\\n\", \"stderr\": \" \"}");
  failed = create_mic_ring(48000, 1, 4096);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "icacls failed on " + ring_.string() + ": Access is denied.");

  env_.set("PATH", (root_ / "no-bin").string());
  failed = create_mic_ring(48000, 1, 4096);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("icacls could not be started: ")) << failed.error();
}

TEST_F(MicRingTest, WritesWholeChunksDropsWhatDoesNotFitAndWraps) {
  auto w = create_mic_ring(48000, 2, 4096);
  ASSERT_TRUE(w);
  write_mic_ring(*w, bytes_of(2000, 1));
  write_mic_ring(*w, bytes_of(2000, 2));
  write_mic_ring(*w, bytes_of(2000, 3));  // 6000 - 0 > 4096
  write_mic_ring(*w, {});
  std::string b = read_file(ring_);
  EXPECT_EQ(field<std::uint64_t>(b, 24), 4000u);
  EXPECT_EQ(field<std::uint32_t>(b, 40), 1u);
  EXPECT_EQ(b.substr(64 + 4000, 96), std::string(96, '\0'));

  poke<std::uint64_t>(ring_, 32, 2000);  // the reader consumed the first chunk
  write_mic_ring(*w, bytes_of(2000, 4));
  b = read_file(ring_);
  EXPECT_EQ(field<std::uint64_t>(b, 24), 6000u);
  EXPECT_EQ(field<std::uint64_t>(b, 32), 2000u);
  EXPECT_EQ(field<std::uint32_t>(b, 40), 1u);
  EXPECT_EQ(b.substr(64 + 4000, 96), std::string(96, '\4'));
  EXPECT_EQ(b.substr(64, 1904), std::string(1904, '\4'));
  EXPECT_EQ(b.substr(64 + 1904, 96), std::string(96, '\1'));  // read already, left as it was
  EXPECT_EQ(b.substr(64 + 2000, 2000), std::string(2000, '\2'));
}

TEST_F(MicRingTest, ForeignHeadersResetTheReadPosition) {
  struct Case {
    const char* what;
    std::size_t offset;
    std::uint64_t value;
    int width;
  };
  const Case cases[] = {
      {"read beyond the header's write position", 32, 5000, 8},
      {"foreign magic", 0, 0x12345678, 4},
      {"wrong bits", 16, 8, 4},
      {"odd capacity for stereo", 20, 4098, 4},
  };
  for (const auto& c : cases) {
    auto w = create_mic_ring(48000, 2, 4096);
    ASSERT_TRUE(w);
    write_mic_ring(*w, bytes_of(2000, 1));
    poke<std::uint64_t>(ring_, 32, 1000);
    if (c.width == 8) poke<std::uint64_t>(ring_, c.offset, c.value);
    else poke<std::uint32_t>(ring_, c.offset, static_cast<std::uint32_t>(c.value));
    write_mic_ring(*w, bytes_of(2000, 2));
    const std::string b = read_file(ring_);
    EXPECT_EQ(field<std::uint64_t>(b, 32), 0u) << c.what;
    EXPECT_EQ(field<std::uint64_t>(b, 24), 4000u) << c.what;
    EXPECT_EQ(b.substr(0, 4), "\x41\x4D\x57\x4D") << c.what;
    EXPECT_EQ(field<std::uint32_t>(b, 16), 16u) << c.what;
    EXPECT_EQ(field<std::uint32_t>(b, 20), 4096u) << c.what;
  }
  // The header agrees but the reader claims more than we ever wrote: the free-space sum would
  // wrap, so the position is not trusted.
  auto w = create_mic_ring(48000, 2, 4096);
  ASSERT_TRUE(w);
  poke<std::uint64_t>(ring_, 24, 9000);
  poke<std::uint64_t>(ring_, 32, 8000);
  write_mic_ring(*w, bytes_of(3000, 1));
  const std::string b = read_file(ring_);
  EXPECT_EQ(field<std::uint64_t>(b, 24), 3000u);
  EXPECT_EQ(field<std::uint64_t>(b, 32), 0u);
  EXPECT_EQ(field<std::uint32_t>(b, 40), 0u);
}

TEST_F(MicRingTest, FindsTheMicrophoneByItsExactName) {
  struct Case {
    const char* fixture;
    bool found;
  };
  const Case cases[] = {
      {R"({"captureDevices": [{"name": "Headset"}, {"name": "  MYRTLEWAVE MICROPHONE "}]})", true},
      {R"({"captureDevices": [{"name": "Myrtlewave Microphone 2"}]})", false},
      {R"({"captureDevices": [{"name": "Myrtlewave Microphone", "capsError": 2}]})", false},
      {R"({"captureDevices": [{"units": [55296, 77]}, {"name": "myrtlewave microphone"}]})", true},
      {R"({"captureDevices": []})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    write_file(root_ / "audio.json", c.fixture);
    EXPECT_EQ(find_virtual_mic_endpoint(), c.found) << c.fixture;
  }
  fs::remove(root_ / "audio.json");
  EXPECT_FALSE(find_virtual_mic_endpoint());
}

TEST_F(MicRingTest, FeedMovesTheTapInChunksAndDropsWhenTheReaderStalls) {
  auto w = create_mic_ring(kFeedSampleRate, kFeedChannels, kFeedCapacity);
  ASSERT_TRUE(w);
  audio::SampleQueue tap;
  tap.push(std::vector<std::int16_t>(10000, 7));
  std::vector<std::int16_t> scratch;
  std::vector<std::uint64_t> positions;
  while (feed_one_chunk(tap, *w, scratch)) positions.push_back(w->state().write_position);
  EXPECT_EQ(positions, (std::vector<std::uint64_t>{9600, 19200, 20000}));

  // Nobody reads: the ring fills to its capacity, then every chunk is dropped whole while the
  // tap keeps draining.
  for (int round = 0; round < 5; ++round) {
    tap.push(std::vector<std::int16_t>(audio::kSampleQueueLimit, 1));
    while (feed_one_chunk(tap, *w, scratch)) {
    }
  }
  EXPECT_EQ(tap.size(), 0u);
  EXPECT_LE(w->state().write_position, kFeedCapacity);
  EXPECT_GT(w->state().write_position, kFeedCapacity - 9600);
  EXPECT_GT(w->state().dropped_chunks, 0u);
}

TEST_F(MicRingTest, FeedThreadStopsPromptlyAndClosesTheRing) {
  auto tap = audio::new_sample_queue();
  auto feed = start_mic_ring_feed(tap);
  ASSERT_TRUE(feed);
  tap->push(std::vector<std::int16_t>(480, 3));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (tap->size() != 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(tap->size(), 0u);
  const auto before = std::chrono::steady_clock::now();
  feed.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(200));
  EXPECT_EQ(read_file("/proc/self/maps").find("vmic-ring.bin"), std::string::npos);
  EXPECT_EQ(tap.use_count(), 1);
  EXPECT_EQ(field<std::uint64_t>(read_file(ring_), 24), 960u);

  // Without a ring there is no feed.
  fs::remove(ring_);
  fs::create_directory(ring_);
  EXPECT_FALSE(start_mic_ring_feed(tap));
}

// The reader tool, written from the layout alone, gets back exactly what the writer wrote; a
// reader that never reads leaves the writer dropping once the ring is full.
TEST_F(MicRingTest, TheReaderToolReadsWhatWasWrittenAndStallsOnRequest) {
  for (const bool stall : {false, true}) {
    auto w = create_mic_ring(kFeedSampleRate, kFeedChannels, kFeedCapacity);
    ASSERT_TRUE(w);
    const fs::path wav = root_ / "read.wav";
    const std::string cmd = fmt::format("{}/bin/vmic-reader --seconds 2.5 --wav {}{}", MW_BINARY_DIR, wav.string(),
                                        stall ? " --stall" : "");
    std::FILE* reader = ::popen(cmd.c_str(), "r");
    ASSERT_NE(reader, nullptr);
    std::string written;
    for (int i = 0; i < 50; ++i) {
      std::vector<std::uint8_t> chunk(9600);
      for (std::size_t k = 0; k < chunk.size(); ++k) chunk[k] = static_cast<std::uint8_t>(i * 7 + k);
      write_mic_ring(*w, chunk);
      if (i < 40) written.append(chunk.begin(), chunk.end());
      std::this_thread::sleep_for(std::chrono::milliseconds(stall ? 0 : 10));
    }
    char line[256] = {};
    ASSERT_NE(std::fgets(line, sizeof line, reader), nullptr);
    ::pclose(reader);
    if (stall) {
      EXPECT_EQ(std::string(line), "write=384000 read=0 dropped=10 bytes=0 rate=48000 channels=1\n");
    } else {
      EXPECT_EQ(std::string(line), "write=480000 read=480000 dropped=0 bytes=480000 rate=48000 channels=1\n");
      const std::string got = read_file(wav);
      ASSERT_EQ(got.size(), 44u + 480000u);
      EXPECT_EQ(got.substr(0, 4), "RIFF");
      EXPECT_EQ(got.substr(44, written.size()), written);
    }
  }
}

}  // namespace
}  // namespace mw::vmic
