#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <set>

#include "mw/base/files.hpp"
#include "mw/loopback/convert.hpp"
#include "mw/loopback/errors.hpp"
#include "mw/loopback/ring.hpp"
#include "mw/loopback/volume.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::loopback {
namespace {

// ---- mix format and conversion ----------------------------------------------------------------

std::vector<std::uint8_t> wave_format(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate,
                                      std::uint16_t bits, std::uint16_t cb_size, std::uint32_t sub = 0) {
  std::vector<std::uint8_t> b(cb_size >= 22 ? kWaveFormatExtensibleSize : kWaveFormatExSize, 0);
  auto put16 = [&](std::size_t o, std::uint16_t v) { std::memcpy(b.data() + o, &v, 2); };
  auto put32 = [&](std::size_t o, std::uint32_t v) { std::memcpy(b.data() + o, &v, 4); };
  put16(0, tag);
  put16(2, channels);
  put32(4, rate);
  put16(14, bits);
  put16(16, cb_size);
  if (cb_size >= 22) {
    put32(24, sub);
    const std::uint8_t tail[12] = {0x00, 0x00, 0x10, 0x00, 0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
    std::memcpy(b.data() + 28, tail, 12);
  }
  return b;
}

TEST(MixFormat, ClassifiesByTagSubFormatAndDepth) {
  struct Case {
    std::vector<std::uint8_t> bytes;
    SampleFormat format;
  };
  auto foreign = wave_format(0xFFFE, 2, 48000, 16, 22, 1);
  foreign[30] = 0x11;  // not the KS sub-format family
  const Case cases[] = {
      {wave_format(0xFFFE, 2, 48000, 64, 22, 3), SampleFormat::F32},  // float whatever the depth
      {wave_format(0xFFFE, 6, 96000, 24, 22, 1), SampleFormat::I24},
      {wave_format(0xFFFE, 2, 44100, 16, 22, 1), SampleFormat::I16},
      {wave_format(0xFFFE, 2, 44100, 32, 22, 1), SampleFormat::I32},
      {foreign, SampleFormat::I32},
      {wave_format(0xFFFE, 2, 48000, 24, 0), SampleFormat::I24},  // no extension to read: depth decides
      {wave_format(3, 2, 48000, 32, 0), SampleFormat::F32},
      {wave_format(1, 1, 8000, 8, 0), SampleFormat::I32},
      {wave_format(1, 1, 8000, 16, 0), SampleFormat::I16},
  };
  for (const auto& c : cases) {
    const MixFormat m = classify_mix_format(c.bytes);
    EXPECT_EQ(m.format, c.format) << sample_format_name(m.format);
  }
  EXPECT_EQ(classify_mix_format(wave_format(0xFFFE, 6, 96000, 24, 22, 1)), (MixFormat{96000, 6, SampleFormat::I24}));
  // A format whose cbSize claims the extension but whose bytes stop short is read as plain.
  auto cut = wave_format(0xFFFE, 2, 48000, 16, 22, 3);
  cut.resize(kWaveFormatExSize);
  EXPECT_EQ(classify_mix_format(cut).format, SampleFormat::I16);
}

TEST(MixFormat, DecodesEachEncoding) {
  const std::uint8_t i24[] = {0x00, 0x00, 0x80, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(*decode_samples(i24, SampleFormat::I24, 1), (std::vector<float>{-1.0f, 8388607 * 0x1p-23f}));
  const std::uint8_t i16[] = {0x00, 0x80, 0x00, 0x40};
  EXPECT_EQ(*decode_samples(i16, SampleFormat::I16, 2), (std::vector<float>{-1.0f, 0.5f}));
  const std::uint8_t i32[] = {0x00, 0x00, 0x00, 0x80};
  EXPECT_EQ(*decode_samples(i32, SampleFormat::I32, 1), (std::vector<float>{-1.0f}));
  EXPECT_FALSE(decode_samples(i16, SampleFormat::I16, 0));
  EXPECT_FALSE(decode_samples(i16, SampleFormat::I16, 3));  // two thirds of a frame

  Pcm16 pcm;
  const float xs[] = {1.5f, -1.0f, -1.1f, NAN, 0.5f, -0.25f};
  to_pcm16(xs, pcm);
  EXPECT_EQ(pcm.samples, (std::vector<std::int16_t>{32767, -32767, -32768, 0, 16383, -8191}));
  EXPECT_EQ(pcm.peak, 49151);  // 1.5 x 32767 = 49150.5, away from zero
  EXPECT_TRUE(std::isfinite(pcm.sum_of_squares));
}

std::vector<float> convert(MixConverter& c, const std::vector<float>& in) {
  std::vector<float> out;
  c.convert(in, out);
  return out;
}

TEST(MixConverter, MapsChannelsAndPassesThrough48k) {
  MixConverter stereo(MixFormat{48000, 2, SampleFormat::F32});
  EXPECT_EQ(convert(stereo, {0.1f, 0.2f, 0.3f, 0.4f}), (std::vector<float>{0.1f, 0.2f, 0.3f, 0.4f}));
  EXPECT_FALSE(stereo.previous_frame());
  MixConverter mono(MixFormat{48000, 1, SampleFormat::F32});
  EXPECT_EQ(convert(mono, {0.5f}), (std::vector<float>{0.5f, 0.5f}));
  MixConverter surround(MixFormat{48000, 6, SampleFormat::F32});
  std::vector<float> six;
  for (int f = 0; f < 6; ++f)
    for (int c = 0; c < 6; ++c) six.push_back(static_cast<float>(f * 10 + c));
  six.push_back(99.0f);  // a partial frame is ignored
  EXPECT_EQ(convert(surround, six), (std::vector<float>{0, 1, 10, 11, 20, 21, 30, 31, 40, 41, 50, 51}));
  EXPECT_TRUE(convert(surround, {1.0f, 2.0f}).empty());  // fewer samples than channels
}

TEST(MixConverter, ResamplesWithThePositionCarriedAcrossPackets) {
  // 96 kHz: the first packet takes source frames 1, 3 ... 957; the next starts with the first
  // packet's frame 959, so a steady stream gives 480 frames per 960.
  MixConverter c96(MixFormat{96000, 2, SampleFormat::F32});
  std::vector<float> in(960 * 2);
  for (std::size_t i = 0; i < 960; ++i) in[2 * i] = in[2 * i + 1] = static_cast<float>(i) / 1024.0f;
  auto first = convert(c96, in);
  ASSERT_EQ(first.size(), 479u * 2);
  EXPECT_FLOAT_EQ(first[0], 1 / 1024.0f);
  EXPECT_FLOAT_EQ(first[2 * 478], 957 / 1024.0f);
  auto second = convert(c96, in);
  ASSERT_EQ(second.size(), 480u * 2);
  EXPECT_FLOAT_EQ(second[0], 959 / 1024.0f);
  EXPECT_FLOAT_EQ(second[2], 1 / 1024.0f);

  // 44.1 kHz: the very first frame lies between silence and frame 0; later packets join on.
  MixConverter c44(MixFormat{44100, 2, SampleFormat::F32});
  std::vector<float> ramp(441 * 2, 0.8f);
  ramp[0] = 0.4f;
  ramp[1] = -0.4f;
  ramp[440 * 2] = 0.2f;
  auto a = convert(c44, ramp);
  EXPECT_FLOAT_EQ(a[0], 0.4f * 0.91875f);
  EXPECT_FLOAT_EQ(a[1], -0.4f * 0.91875f);
  auto b = convert(c44, ramp);
  const double p = 0.91875 * static_cast<double>(a.size() / 2 + 1) - 1.0 - 441.0;  // next position
  const float f = static_cast<float>(p + 1.0);
  EXPECT_NEAR(b[0], 0.2f + (0.4f - 0.2f) * f, 1e-6);
  std::size_t total = (a.size() + b.size()) / 2;
  for (int i = 0; i < 998; ++i) total += convert(c44, ramp).size() / 2;
  EXPECT_NEAR(static_cast<double>(total), 480000.0, 1.0);  // 10 s in, 10 s out
}

// ---- ring -------------------------------------------------------------------------------------

std::vector<std::int16_t> frames(std::uint64_t first, std::uint64_t count) {
  std::vector<std::int16_t> out;
  for (std::uint64_t i = 0; i < count; ++i) {
    out.push_back(static_cast<std::int16_t>((first + i) % 30000));
    out.push_back(static_cast<std::int16_t>(-static_cast<std::int32_t>((first + i) % 30000)));
  }
  return out;
}
std::int16_t left_of(const LoopbackChunk& c, std::size_t frame) {
  std::int16_t s;
  std::memcpy(&s, c.pcm.data() + frame * 4, 2);
  return s;
}

TEST(LoopbackRing, PopsWholeChunksDropsWholePacketsAndWraps) {
  LoopbackRing ring;
  ring.push_frames(frames(0, 959));
  EXPECT_FALSE(ring.pop_chunk());
  EXPECT_EQ(ring.waiting(), 959u);
  ring.push_frames(frames(959, 10));
  auto c = ring.pop_chunk();
  ASSERT_TRUE(c);
  EXPECT_EQ(c->pcm.size(), 3840u);
  EXPECT_EQ(left_of(*c, 0), 0);
  EXPECT_EQ(left_of(*c, 959), 959);
  EXPECT_EQ(ring.waiting(), 9u);

  // n frames arriving while 24000 - n + 1 wait: dropped whole, counted in frames.
  LoopbackRing full;
  full.push_frames(frames(0, 24000 - 480 + 1));
  full.push_frames(frames(0, 480));
  EXPECT_EQ(full.dropped(), 480u);
  EXPECT_EQ(full.waiting(), 24000u - 480 + 1);

  // Frames 23990 ... 24009 straddle the end of the storage and come back in order.
  LoopbackRing wrap;
  for (std::uint64_t n = 0; n < 23040; n += 960) {
    wrap.push_frames(frames(n, 960));
    ASSERT_TRUE(wrap.pop_chunk());
  }
  wrap.push_frames(frames(23040, 1920));
  ASSERT_TRUE(wrap.pop_chunk());
  auto straddle = wrap.pop_chunk();
  ASSERT_TRUE(straddle);
  for (std::size_t i = 0; i < 960; ++i) ASSERT_EQ(left_of(*straddle, i), static_cast<std::int16_t>(24000 + i) % 30000);
  EXPECT_EQ(wrap.dropped(), 0u);
}

TEST(LoopbackRing, ChunkLevels) {
  struct Case {
    std::vector<std::int16_t> samples;  // the first samples; the rest of the 1920 are 0
    bool fill;                          // repeat the first sample over all 1920
    double rms;
    std::int32_t peak;
  };
  const Case cases[] = {
      {{1000}, true, 1000.0, 1000},
      {{-32768}, false, 32768.0 / std::sqrt(1920.0), 32768},
      {{}, false, 0.0, 0},
  };
  for (const auto& c : cases) {
    LoopbackRing ring;
    std::vector<std::int16_t> pcm(1920, 0);
    if (c.fill) std::fill(pcm.begin(), pcm.end(), c.samples[0]);
    else std::copy(c.samples.begin(), c.samples.end(), pcm.begin());
    ring.push_frames(pcm);
    auto chunk = ring.pop_chunk();
    ASSERT_TRUE(chunk);
    EXPECT_DOUBLE_EQ(chunk->rms, c.rms);
    EXPECT_EQ(chunk->peak, c.peak);
  }
}

// ---- errors -----------------------------------------------------------------------------------

TEST(LoopbackErrors, DebugTextsAndAdviceInBothLanguages) {
  EXPECT_EQ(debug_text(LoopbackError::coded(LoopbackErrorKind::Activate, static_cast<std::int32_t>(0x88890004u))),
            "Activate(-2004287484)");
  EXPECT_EQ(debug_text(LoopbackError::unsupported(MixFormatError::NoChannels)), "Unsupported(NoChannels)");
  EXPECT_EQ(debug_text(LoopbackError{}), "ThreadSpawn");
  EXPECT_EQ(debug_text(LoopbackError::coded(LoopbackErrorKind::NoOutputDevice, 0)), "NoOutputDevice(0)");
  const auto volume = LoopbackError::coded(LoopbackErrorKind::Volume, 5);
  EXPECT_EQ(loopback_error_advice(volume, true), "无法改变本机音量 — 已改为「本机继续播放」，功能不受影响");
  EXPECT_EQ(loopback_error_advice(volume, false),
            "Could not change this PC's volume - switched to keeping the PC audio playing, which costs you nothing "
            "else");
  EXPECT_EQ(loopback_error_advice(LoopbackError::unsupported(MixFormatError::SampleFormat), false),
            "this output device mixes in a format we cannot read - pick another default output");
  // Every kind has its own sentence.
  std::set<std::string_view> seen;
  for (int k = 0; k <= static_cast<int>(LoopbackErrorKind::ThreadSpawn); ++k) {
    seen.insert(loopback_error_advice(LoopbackError::coded(static_cast<LoopbackErrorKind>(k), 1), false));
  }
  EXPECT_EQ(seen.size(), 10u);
}

// ---- volume, mute watch and files -------------------------------------------------------------

class FakeVolume : public MasterVolume {
 public:
  float level = 0.35f;
  std::optional<LoopbackError> read_fails, set_fails;
  std::vector<float> sets;
  std::expected<float, LoopbackError> read() override {
    if (read_fails) return std::unexpected(*read_fails);
    return level;
  }
  std::expected<void, LoopbackError> set(float l) override {
    sets.push_back(l);
    if (set_fails) return std::unexpected(*set_fails);
    level = l;
    return {};
  }
};

struct Status {
  std::optional<float> saved;
  bool muted = false;
  MuteStatusAccess access() {
    return {[this](float s) {
              saved = s;
              muted = true;
            },
            [this] { return saved; }};
  }
};

// A capture's watch in mute mode over a fake volume, with the lines it writes.
class MuteWatchTest : public ::testing::Test {
 protected:
  void SetUp() override { w.start(true); }
  FakeVolume volume;
  Status status;
  std::vector<std::string> err;
  VolumeLineSink sink = [this](std::string_view l) { err.emplace_back(l); };
  MuteWatch w;
};

TEST_F(MuteWatchTest, MutesAfterTheFirstLoudChunkAndUndoesOnSilence) {
  for (int i = 0; i < 200; ++i) w.on_chunk(31.9, volume, status.access(), sink);  // a silent PC
  EXPECT_TRUE(volume.sets.empty());

  w.on_chunk(32.0, volume, status.access(), sink);  // loud at pop k
  EXPECT_TRUE(volume.sets.empty());
  w.on_chunk(0.0, volume, status.access(), sink);  // muted at pop k + 1
  EXPECT_EQ(volume.sets, (std::vector<float>{0.0f}));
  EXPECT_EQ(status.saved, 0.35f);
  EXPECT_TRUE(status.muted);

  for (int i = 0; i < 73; ++i) w.on_chunk(0.0, volume, status.access(), sink);  // 74 quiet in all
  w.on_chunk(NAN, volume, status.access(), sink);                                 // not loud: 75th
  EXPECT_EQ(volume.sets, (std::vector<float>{0.0f, 0.35f}));
  EXPECT_TRUE(w.mute_undone);
  for (int i = 0; i < 200; ++i) w.on_chunk(i % 2 ? 0.0 : 500.0, volume, status.access(), sink);
  EXPECT_EQ(volume.sets.size(), 2u);  // never muted again in this capture

  w.stop(volume, status.access(), sink);  // the restore at stop happens again
  EXPECT_EQ(volume.sets, (std::vector<float>{0.0f, 0.35f, 0.35f}));
  EXPECT_TRUE(err.empty());
}

TEST_F(MuteWatchTest, ALoudChunkResetsTheQuietCountAndFailuresAreQuietOrReported) {
  w.on_chunk(100, volume, status.access(), sink);
  w.on_chunk(100, volume, status.access(), sink);
  for (int i = 0; i < 74; ++i) w.on_chunk(0, volume, status.access(), sink);
  w.on_chunk(100, volume, status.access(), sink);
  for (int i = 0; i < 74; ++i) w.on_chunk(0, volume, status.access(), sink);
  EXPECT_FALSE(w.mute_undone);
  EXPECT_EQ(volume.sets.size(), 1u);

  volume.set_fails = LoopbackError::coded(LoopbackErrorKind::Volume, -2147023728);
  w.on_chunk(0, volume, status.access(), sink);
  EXPECT_TRUE(w.mute_undone);
  EXPECT_EQ(err, (std::vector<std::string>{
                     "speaker: could not restore the PC's volume (Volume(-2147023728)); it may still be muted"}));

  // A failed read at the mute leaves the PC as it was, and the mute is not tried again.
  FakeVolume broken;
  broken.read_fails = LoopbackError::coded(LoopbackErrorKind::Volume, 0);
  Status s2;
  MuteWatch w2;
  w2.start(true);
  for (int i = 0; i < 5; ++i) w2.on_chunk(100, broken, s2.access(), sink);
  EXPECT_TRUE(broken.sets.empty());
  EXPECT_TRUE(w2.mute_armed);
  EXPECT_FALSE(s2.muted);

  // Keep-playing mode never touches the volume; at 0 already, stop sets 0 again.
  FakeVolume quiet;
  quiet.level = 0.0f;
  Status s3;
  MuteWatch keep;
  keep.start(false);
  for (int i = 0; i < 5; ++i) keep.on_chunk(100, quiet, s3.access(), sink);
  keep.stop(quiet, s3.access(), sink);
  EXPECT_TRUE(quiet.sets.empty());
  MuteWatch zero;
  zero.start(true);
  for (int i = 0; i < 3; ++i) zero.on_chunk(100, quiet, s3.access(), sink);
  zero.stop(quiet, s3.access(), sink);
  EXPECT_EQ(quiet.sets, (std::vector<float>{0.0f, 0.0f}));
}

TEST(MasterVolumeLevel, ClampsAndTreatsNanAsFull) {
  EXPECT_EQ(clamp_volume_level(NAN), 1.0f);
  EXPECT_EQ(clamp_volume_level(-0.5f), 0.0f);
  EXPECT_EQ(clamp_volume_level(7.0f), 1.0f);
  EXPECT_EQ(clamp_volume_level(0.25f), 0.25f);
}

class SpeakerFilesTest : public win::test::StandInTest {
 protected:
  // The preference and the marker go to the test's own folder, never the user's.
  void SetUp() override {
    StandInTest::SetUp();
    env_.set("APPDATA", (root_ / "AppData" / "Roaming").string());
  }
  std::filesystem::path folder() const { return root_ / "AppData" / "Roaming" / "Myrtlewave"; }
};

TEST_F(SpeakerFilesTest, PreferenceTextsAndAtomicWrites) {
  ASSERT_EQ(speaker_mutes_local_path()->parent_path(), *win::get_environment_variable("APPDATA") + "/Myrtlewave");
  EXPECT_FALSE(read_speaker_mutes_local());
  write_speaker_mutes_local(true);  // the folder does not exist yet
  EXPECT_TRUE(read_speaker_mutes_local());
  EXPECT_EQ(*mw::read_file(*speaker_mutes_local_path()), "1");
  write_speaker_mutes_local(false);
  EXPECT_EQ(*mw::read_file(*speaker_mutes_local_path()), "0");
  struct Case {
    const char* text;
    bool mute;
  };
  const Case cases[] = {{"mute\n", true}, {" 1 ", true}, {"true", true}, {"Mute", false},
                        {"yes", false},   {"0", false},  {"", false},    {"mute it", false}};
  for (const auto& c : cases) EXPECT_EQ(mutes_local_text_means_mute(c.text), c.mute) << c.text;

  win::testing::set_environment_override("APPDATA", std::nullopt);
  EXPECT_FALSE(speaker_muted_marker_path());
  write_speaker_muted_marker();  // nowhere to write: nothing happens
  EXPECT_FALSE(read_speaker_mutes_local());
}

TEST_F(SpeakerFilesTest, StartUpRestoresAVolumeLeftMuted) {
  struct Case {
    float level;
    std::optional<LoopbackError> read_fails;
    std::vector<float> sets;
    bool marker_kept;
    std::vector<std::string> out, err;
  };
  const Case cases[] = {
      {0.0005f, std::nullopt, {1.0f}, false, {"  speaker: restored this PC's volume (a previous run left it muted)"}, {}},
      {0.2f, std::nullopt, {}, false, {}, {}},
      {0.0f,
       LoopbackError::coded(LoopbackErrorKind::Volume, static_cast<std::int32_t>(0x80070490u)),
       {},
       true,
       {},
       {"  speaker: could not check the master volume: Volume(-2147023728)"}},
  };
  for (const auto& c : cases) {
    write_speaker_muted_marker();
    ASSERT_TRUE(std::filesystem::exists(*speaker_muted_marker_path()));
    FakeVolume v;
    v.level = c.level;
    v.read_fails = c.read_fails;
    std::vector<std::string> out, err;
    restore_muted_volume_at_startup(v, [&](std::string_view l) { out.emplace_back(l); },
                                    [&](std::string_view l) { err.emplace_back(l); });
    EXPECT_EQ(v.sets, c.sets) << c.level;
    EXPECT_EQ(std::filesystem::exists(*speaker_muted_marker_path()), c.marker_kept) << c.level;
    EXPECT_EQ(out, c.out);
    EXPECT_EQ(err, c.err);
    clear_speaker_muted_marker();
  }
  FakeVolume untouched;
  restore_muted_volume_at_startup(untouched, [](std::string_view) { FAIL(); }, [](std::string_view) { FAIL(); });
  EXPECT_TRUE(untouched.sets.empty());
}

}  // namespace
}  // namespace mw::loopback
