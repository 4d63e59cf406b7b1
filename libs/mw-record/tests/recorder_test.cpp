#include "mw/record/recorder.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <map>

#include <fmt/format.h>

#include "mw/vcam/test/h264_stream.hpp"
#include "mw/base/clock.hpp"

namespace mw::record {
namespace {

namespace fs = std::filesystem;
using mw::vcam::test::Unit;

class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    folder_ = fs::path(::testing::TempDir()) /
              fmt::format("rec-{}-{}", ::getpid(),
                          ::testing::UnitTest::GetInstance()->current_test_info()->name()) /
              "Videos" / "Myrtlewave";
    fs::remove_all(folder_);
  }
  void TearDown() override { fs::remove_all(folder_.parent_path().parent_path()); }

  Recorder start(std::string_view stem = "recording-1700000000", std::uint32_t fps = 30) {
    auto r = start_recording(folder_, stem, 320, 240, fps);
    EXPECT_TRUE(r.has_value());
    return std::move(*r);
  }

  // Feeds a stream as the main loop does: parameter sets to their setters, the rest as samples,
  // one picture every 33 ms.
  static void feed(Recorder& r, const std::vector<Unit>& units) {
    for (const Unit& u : units) {
      const int type = u[0] & 0x1F;
      if (type == 7) set_recording_sps(r, u);
      else if (type == 8) set_recording_pps(r, u);
      else {
        record_video(r, u);
        mw::testing::advance_clock(std::chrono::milliseconds(33));
      }
    }
  }

  fs::path folder_;
};

// The fields ffprobe reports for the first stream of a file.
std::map<std::string, std::string> probe(const fs::path& file) {
  const std::string cmd = fmt::format(
      "ffprobe -v error -show_entries stream=codec_name,width,height,nb_frames,duration,sample_rate,"
      "channels -of default=noprint_wrappers=1 '{}' 2>&1",
      file.string());
  std::map<std::string, std::string> fields;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) return fields;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    std::string s(line);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
    const auto eq = s.find('=');
    fields[eq == std::string::npos ? "error" : s.substr(0, eq)] = eq == std::string::npos ? s : s.substr(eq + 1);
  }
  ::pclose(p);
  return fields;
}

std::vector<std::uint8_t> read_all(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
  return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | std::uint32_t(b[at + 3]) << 24;
}

std::vector<std::int16_t> tone(std::size_t count) {
  std::vector<std::int16_t> s(count);
  for (std::size_t i = 0; i < count; ++i) s[i] = static_cast<std::int16_t>(8000 * std::sin(i * 0.05));
  return s;
}

TEST(FrameDuration, RoundsHalfUpAndStaysPositive) {
  const std::pair<std::uint32_t, std::uint32_t> cases[] = {
      {30, 33}, {60, 17}, {25, 40}, {16, 63}, {0, 1000}, {1, 1000}, {1500, 1}, {3000, 1}};
  for (auto [fps, ms] : cases) EXPECT_EQ(frame_duration_ms(fps), ms) << fps;
}

TEST_F(RecorderTest, VideoAndAudioAreReadableWithTheirDurationSizeAndCodec) {
  Recorder r = start();
  const auto units = mw::vcam::test::encode_pattern(320, 240, 30);
  feed(r, units);
  const auto pcm = tone(48000);  // one second of mono
  for (std::size_t at = 0; at < pcm.size(); at += 960)
    record_audio(r, std::span(pcm).subspan(at, 960), 48000, 1);
  const fs::path mp4 = r.mp4_path(), wav = r.wav_path();
  EXPECT_EQ(mp4, folder_ / "recording-1700000000.mp4");

  const FinishResult done = finish_recording(std::move(r));
  EXPECT_TRUE(done.video);
  EXPECT_TRUE(done.audio);

  auto v = probe(mp4);
  EXPECT_EQ(v["codec_name"], "h264") << v["error"];
  EXPECT_EQ(v["width"], "320");
  EXPECT_EQ(v["height"], "240");
  EXPECT_EQ(v["nb_frames"], "30");
  EXPECT_NEAR(std::stod(v["duration"].empty() ? "0" : v["duration"]), 0.990, 0.03);
  const auto file = read_all(mp4);
  ASSERT_GT(file.size(), 40u);
  EXPECT_EQ(std::string(file.begin() + 4, file.begin() + 8), "ftyp");
  EXPECT_EQ(file[3], 32);  // 32-byte file type box

  auto a = probe(wav);
  EXPECT_EQ(a["codec_name"], "pcm_s16le") << a["error"];
  EXPECT_EQ(a["sample_rate"], "48000");
  EXPECT_EQ(a["channels"], "1");
  EXPECT_EQ(a["duration"], "1.000000");
  const auto bytes = read_all(wav);
  ASSERT_EQ(bytes.size(), 96044u);
  EXPECT_EQ(le32(bytes, 4), 96036u);   // RIFF size
  EXPECT_EQ(le32(bytes, 28), 96000u);  // byte rate
  EXPECT_EQ(bytes[32], 2);             // block align
  EXPECT_EQ(le32(bytes, 40), 96000u);  // data size
}

TEST_F(RecorderTest, VideoWaitsForBothParameterSets) {
  Recorder r = start();
  const auto units = mw::vcam::test::encode_pattern(320, 240, 3);
  ASSERT_EQ(units[0][0] & 0x1F, 7);
  ASSERT_EQ(units[1][0] & 0x1F, 8);
  record_video(r, units[2]);                                   // nothing yet
  set_recording_sps(r, std::span(units[0]).first(3));         // too short to describe a stream
  set_recording_pps(r, units[1]);
  record_video(r, units[2]);
  EXPECT_FALSE(fs::exists(r.mp4_path()));
  set_recording_sps(r, units[0]);
  for (std::size_t i = 2; i < units.size(); ++i) record_video(r, units[i]);
  const fs::path mp4 = r.mp4_path();
  EXPECT_TRUE(finish_recording(std::move(r)).video);
  EXPECT_EQ(probe(mp4)["nb_frames"], "3");
}

TEST_F(RecorderTest, FilesExistOnlyForWhatArrived) {
  {
    Recorder r = start("audio-only");
    const auto pcm = tone(480);
    record_audio(r, pcm, 48000, 1);
    record_audio(r, pcm, 44100, 1);  // another format: dropped
    record_audio(r, pcm, 48000, 2);
    const fs::path mp4 = r.mp4_path(), wav = r.wav_path();
    const FinishResult done = finish_recording(std::move(r));
    EXPECT_FALSE(done.video);
    EXPECT_TRUE(done.audio);
    EXPECT_FALSE(fs::exists(mp4));
    const auto bytes = read_all(wav);
    EXPECT_EQ(bytes.size(), 44u + 960u);
    EXPECT_EQ(le32(bytes, 24), 48000u);
  }
  {
    Recorder r = start("nothing");
    const FinishResult done = finish_recording(std::move(r));
    EXPECT_FALSE(done.video);
    EXPECT_FALSE(done.audio);
    EXPECT_TRUE(fs::is_directory(folder_));
    EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 1);  // audio-only.wav
  }
}

TEST_F(RecorderTest, TwoRecordingsOfTheSameSecondKeepBothFiles) {
  const auto units = mw::vcam::test::encode_pattern(320, 240, 2);
  const auto pcm = tone(960);
  fs::path first_mp4, first_wav;
  {
    Recorder r = start();
    feed(r, units);
    record_audio(r, pcm, 48000, 1);
    first_mp4 = r.mp4_path();
    first_wav = r.wav_path();
    finish_recording(std::move(r));
  }
  const auto first_bytes = read_all(first_mp4);

  // The second recording is started before the first one created its files, as a quick
  // stop-and-start can do: the names collide only when the files are created.
  Recorder early = start();
  Recorder late = start();
  EXPECT_NE(early.mp4_path(), first_mp4);
  feed(early, units);
  feed(late, units);
  record_audio(early, pcm, 48000, 1);
  record_audio(late, pcm, 48000, 1);
  EXPECT_NE(early.mp4_path(), late.mp4_path());
  EXPECT_NE(early.wav_path(), late.wav_path());
  EXPECT_EQ(late.mp4_path().stem(), late.wav_path().stem());
  const fs::path late_mp4 = late.mp4_path();
  EXPECT_TRUE(finish_recording(std::move(early)).video);
  EXPECT_TRUE(finish_recording(std::move(late)).video);

  EXPECT_EQ(read_all(first_mp4), first_bytes);
  EXPECT_EQ(probe(late_mp4)["nb_frames"], "2");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder_), {}), 6);
}

TEST_F(RecorderTest, PictureSizeIsLimitedToSixteenBits) {
  auto wide = start_recording(folder_, "wide", 70000, 0, 30);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->width(), 65535);
  EXPECT_EQ(wide->height(), 1);
}

TEST_F(RecorderTest, FolderThatCannotBeMadeIsAnError) {
  fs::create_directories(folder_.parent_path());
  std::ofstream(folder_) << "a file in the way";
  EXPECT_FALSE(start_recording(folder_ / "sub", "x", 1, 1, 1).has_value());
}

}  // namespace
}  // namespace mw::record
