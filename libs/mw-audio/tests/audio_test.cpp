#include <gtest/gtest.h>
#include <opus/opus.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "fake_host.hpp"
#include "mw/audio/player.hpp"

namespace mw::audio {
namespace {

using test::FakeDevice;
using test::FakeHost;
using test::Lines;

std::vector<std::int16_t> pull_all(SampleQueue& q) {
  std::vector<std::int16_t> out(q.size());
  q.pull(out);
  return out;
}

protocol::AudioPacket pcm_packet(std::vector<std::int16_t> samples, std::string codec = "pcm") {
  protocol::AudioPacket p;
  for (std::int16_t s : samples) {
    p.opus_data.push_back(static_cast<std::uint8_t>(s & 0xFF));
    p.opus_data.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
  }
  p.codec = std::move(codec);
  return p;
}

std::vector<std::int16_t> tone(std::size_t n, double hz = 440.0, double amp = 8000.0) {
  std::vector<std::int16_t> out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::int16_t>(amp * std::sin(2 * M_PI * hz * i / 48000.0));
  return out;
}

// One 20 ms packet of a 440 Hz tone, encoded as the phone does; empty if libopus refused.
std::vector<std::uint8_t> opus_tone_packet() {
  int error = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 1, OPUS_APPLICATION_VOIP, &error);
  if (error != OPUS_OK) return {};
  std::uint8_t buf[1500];
  const auto pcm = tone(960);
  const int n = opus_encode(enc, pcm.data(), 960, buf, sizeof buf);
  opus_encoder_destroy(enc);
  return n > 0 ? std::vector<std::uint8_t>(buf, buf + n) : std::vector<std::uint8_t>{};
}

// A host with one device at `rate` that offers no 48 kHz range.
FakeHost host_at(std::uint32_t rate, SampleFormat format = SampleFormat::I16) {
  FakeHost h;
  h.devices.push_back({"dev0", "Speakers", {2, rate, format}, {}});
  h.default_id = "dev0";
  return h;
}

TEST(SampleQueue, TrimsTheOldestAndPadsPullsWithZeros) {
  SampleQueue q;
  std::vector<std::int16_t> many(95999);
  std::iota(many.begin(), many.end(), 0);  // wraps through the 16-bit range, fine for order
  q.push(many);
  const std::vector<std::int16_t> ten{1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
  q.push(ten);
  EXPECT_EQ(q.size(), kSampleQueueLimit);
  std::vector<std::int16_t> head(2);
  q.pull(head);
  EXPECT_EQ(head, (std::vector<std::int16_t>{9, 10}));  // 0..8 were dropped

  SampleQueue small;
  small.push(std::vector<std::int16_t>{7, 8, 9});
  std::vector<std::int16_t> got(10, -1);
  small.pull(got);
  EXPECT_EQ(got, (std::vector<std::int16_t>{7, 8, 9, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_EQ(small.size(), 0u);

  // One push beyond the limit keeps its newest samples, across the ring's wrap point.
  SampleQueue big;
  big.push(std::vector<std::int16_t>(50000, 1));
  std::vector<std::int16_t> drop(30000);
  big.pull(drop);
  std::vector<std::int16_t> huge(100000);
  std::iota(huge.begin(), huge.end(), 0);
  big.push(huge);
  ASSERT_EQ(big.size(), kSampleQueueLimit);
  const auto all = pull_all(big);
  EXPECT_EQ(all.front(), static_cast<std::int16_t>(4000));
  EXPECT_EQ(all.back(), static_cast<std::int16_t>(99999));
}

TEST(Resampler, CarriesPositionAndLastSampleAcrossPackets) {
  struct Case {
    std::uint32_t rate;
    std::vector<std::vector<std::int16_t>> packets;
    std::vector<std::int16_t> expected;
  };
  const Case cases[] = {
      {96000, {{100, 200, 300, 400}}, {0, 50, 100, 150, 200, 250, 300, 350, 400}},
      {96000, {{100, 200, 300, 400}, {500, 600}}, {0, 50, 100, 150, 200, 250, 300, 350, 400, 450, 500, 550, 600}},
      {96000, {{1}}, {0, 1, 1}},  // 0.5 rounds away from zero
      {96000, {{-1}}, {0, -1, -1}},
      {96000, {{32767, -32768}}, {0, 16384, 32767, -1, -32768}},  // -0.5 goes to -1
  };
  for (const auto& c : cases) {
    Resampler r = Resampler::for_rate(c.rate);
    std::vector<std::int16_t> out;
    for (const auto& p : c.packets) r.convert(p, out);
    EXPECT_EQ(out, c.expected) << c.packets.size() << " packets at " << c.rate;
  }
  Resampler r = Resampler::for_rate(96000);
  std::vector<std::int16_t> out;
  r.convert(std::vector<std::int16_t>{100, 200, 300, 400}, out);
  EXPECT_DOUBLE_EQ(r.position, 0.5);
  EXPECT_DOUBLE_EQ(r.last_sample, 400.0);

  // 48 kHz to 44.1 kHz: 441 out for every 480 in, with no drift over many packets.
  Resampler down = Resampler::for_rate(44100);
  std::vector<std::int16_t> sink;
  for (int i = 0; i < 1000; ++i) down.convert(tone(480), sink);
  EXPECT_NEAR(static_cast<double>(sink.size()), 441000.0, 1.0);
}

// The rate conversion written out plainly, one branch per decision: the player's loop must give
// the same samples to the bit, however the packets are cut and whatever the rate.
std::vector<std::int16_t> plain_conversion(double step, const std::vector<std::vector<std::int16_t>>& packets) {
  double position = 0, last = 0;
  std::vector<std::int16_t> out;
  for (const auto& x : packets) {
    const std::size_t n = x.size();
    while (position <= static_cast<double>(n)) {
      const auto k = static_cast<std::size_t>(std::floor(position));
      const double f = position - static_cast<double>(k);
      const double a = k == 0 ? last : x[k - 1];
      const double b = k < n ? x[k] : x[n - 1];
      const double v = a + (b - a) * f;
      double r = std::trunc(v);
      if (v - r >= 0.5) r += 1;
      else if (v - r <= -0.5) r -= 1;
      out.push_back(static_cast<std::int16_t>(std::clamp(r, -32768.0, 32767.0)));
      position += step;
    }
    last = x[n - 1];
    position -= static_cast<double>(n);
  }
  return out;
}

TEST(Resampler, GivesThePlainConversionToTheBit) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
  // Full-scale noise (clamping, every rounding case), packets of 1 to 1000 samples and the
  // phone's 960, at rates below, above and far from 48 kHz.
  std::vector<std::vector<std::int16_t>> packets;
  for (int i = 0; i < 400; ++i) {
    const std::size_t n = i % 4 == 0 ? 960 : 1 + next() % 1000;
    std::vector<std::int16_t> p(n);
    for (auto& s : p) s = static_cast<std::int16_t>(next() >> 16);
    packets.push_back(std::move(p));
  }
  for (const std::uint32_t rate : {8000u, 22050u, 44100u, 88200u, 96000u, 192000u}) {
    Resampler r = Resampler::for_rate(rate);
    std::vector<std::int16_t> out;
    for (const auto& p : packets) r.convert(p, out);
    const auto want = plain_conversion(48000.0 / rate, packets);
    ASSERT_EQ(out.size(), want.size()) << rate;
    EXPECT_TRUE(out == want) << rate;
  }
}

TEST(AudioPlayer, PacketPathLevelsTapAndQueue) {
  FakeHost host = host_at(48000);
  Lines lines;
  AudioPlayer p = start_audio_player(host, std::nullopt, lines.sink());
  EXPECT_TRUE(lines.lines.empty());
  EXPECT_EQ(p.output_rate, 48000u);
  EXPECT_FALSE(p.resampler);
  p.tap = new_sample_queue();

  push_audio_packet(p, pcm_packet({-32768, -32768}, "OPUS"));  // any other codec text is PCM
  EXPECT_EQ(playback_level(p), 1.0f);
  EXPECT_EQ(pull_all(*p.queue), (std::vector<std::int16_t>{-32768, -32768}));

  protocol::AudioPacket odd;
  odd.opus_data = {0x34, 0x12, 0x99};
  push_audio_packet(p, odd);
  EXPECT_EQ(pull_all(*p.queue), (std::vector<std::int16_t>{0x1234}));
  EXPECT_NEAR(playback_level(p), 0x1234 / 32768.0, 1e-6);

  for (const mw::Bytes& payload : {mw::Bytes{0x01}, mw::Bytes{}}) {
    protocol::AudioPacket nothing;
    nothing.opus_data = payload;
    push_audio_packet(p, nothing);
    EXPECT_NEAR(playback_level(p), 0x1234 / 32768.0, 1e-6);
    EXPECT_EQ(p.queue->size(), 0u);
  }
  push_audio_packet(p, pcm_packet({0, 0, 0}));
  EXPECT_EQ(playback_level(p), 0.0f);
  EXPECT_EQ(pull_all(*p.tap), (std::vector<std::int16_t>{-32768, -32768, 0x1234, 0, 0, 0}));

  // Opus: a 20 ms tone comes out as 960 samples; undecodable packets change nothing.
  protocol::AudioPacket opus;
  opus.codec = "opus";
  opus.opus_data = opus_tone_packet();
  ASSERT_FALSE(opus.opus_data.empty());
  (void)pull_all(*p.queue);
  push_audio_packet(p, opus);
  EXPECT_EQ(p.queue->size(), 960u);
  EXPECT_GT(playback_level(p), 0.0f);
  opus.opus_data = {0xFF, 0xFF, 0xFF};  // a code-3 packet with an impossible frame count
  push_audio_packet(p, opus);
  EXPECT_EQ(p.queue->size(), 960u);
}

TEST(AudioPlayer, WithoutAnOutputStillMetersAndTaps) {
  FakeHost host;  // no devices at all
  Lines lines;
  AudioPlayer p = start_audio_player(host, std::nullopt, lines.sink());
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"audio output unavailable (no default output device); metering only"}));
  EXPECT_EQ(p.output_rate, 48000u);
  EXPECT_FALSE(p.stream);
  p.tap = new_sample_queue();
  push_audio_packet(p, pcm_packet({16384, -16384}));
  EXPECT_FLOAT_EQ(playback_level(p), 0.5f);
  EXPECT_EQ(p.tap->size(), 2u);
  EXPECT_EQ(p.queue->size(), 2u);
}

// A player on a 48 kHz device that the test plays for: each push is a packet whose samples all
// hold its number, so where a drop cut shows in what is left.
struct BacklogRig {
  FakeHost host = host_at(48000);
  Lines lines;
  AudioPlayer player = start_audio_player(host, std::nullopt, lines.sink());
  std::int16_t next = 1;

  // Returns what the queue held before the packet.
  std::size_t push(std::size_t samples = 960) {
    const std::size_t before = player.queue->size();
    push_audio_packet(player, pcm_packet(std::vector<std::int16_t>(samples, next++)));
    return before;
  }
  void play(std::size_t samples) {
    std::vector<std::int16_t> out(samples);
    player.queue->pull(out);
  }
};

constexpr std::size_t kPacket = 960;                     // 20 ms at 48 kHz
constexpr std::size_t kTarget = 480, kLimit = 720;       // 10 ms, and 5 ms more
constexpr std::size_t kWindowPackets = 25;               // 500 ms

TEST(BacklogBound, NoDropWithinTheMarginAndADropCutAtAPacketEnd) {
  struct Case {
    std::size_t standing;  // samples left in the queue at every packet's arrival
    bool drops;
  };
  for (const Case c : {Case{0, false}, Case{kTarget, false}, Case{kLimit, false}, Case{kLimit + 1, true},
                       Case{3 * kPacket + 100, true}}) {
    SCOPED_TRACE(c.standing);
    BacklogRig rig;
    if (c.standing > 0) rig.push(c.standing);
    std::size_t packets = 0;
    for (; packets < 4 * kWindowPackets && rig.player.backlog.dropped_packets == 0; ++packets) {
      if (packets > 0) rig.play(kPacket);
      rig.push();
    }
    if (!c.drops) {
      EXPECT_EQ(rig.player.backlog.dropped_packets, 0u);
      EXPECT_EQ(rig.player.queue->size(), c.standing + kPacket);
      continue;
    }
    // Seen over a whole window first (the first one starts from an empty queue), then dropped
    // down to the target at most, beside the packet just pushed.
    EXPECT_GT(packets, kWindowPackets);
    EXPECT_LE(packets, 2 * kWindowPackets);
    EXPECT_LE(rig.player.queue->size(), kTarget + kPacket);
    EXPECT_GE(rig.player.backlog.dropped_samples, c.standing - kTarget);
    EXPECT_EQ(dropped_milliseconds(rig.player), rig.player.backlog.dropped_samples / 48);
    // What is left starts where a packet started: whole packets only.
    std::vector<std::int16_t> left(rig.player.queue->size());
    rig.player.queue->pull(left);
    ASSERT_EQ(left.size() % kPacket, 0u);
    for (std::size_t i = 0; i < left.size(); i += kPacket) {
      EXPECT_TRUE(std::all_of(left.begin() + static_cast<std::ptrdiff_t>(i),
                              left.begin() + static_cast<std::ptrdiff_t>(i + kPacket),
                              [&](std::int16_t v) { return v == left[i]; }));
    }
  }
}

TEST(BacklogBound, AStalledOutputsBacklogIsDroppedAndCounted) {
  BacklogRig rig;
  for (int i = 0; i < 60; ++i) {  // steady, 5 ms standing
    rig.push(i == 0 ? kPacket + 240 : kPacket);
    rig.play(kPacket);
  }
  ASSERT_EQ(rig.player.backlog.dropped_packets, 0u);
  for (int i = 0; i < 25; ++i) rig.push();  // the output stalls for 500 ms
  // Once the output plays on, the backlog is gone within two windows and stays bounded.
  std::size_t recovered_after = 0, worst_after = 0;
  for (std::size_t i = 1; i <= 6 * kWindowPackets; ++i) {
    const std::size_t before = rig.push();
    rig.play(kPacket);
    if (recovered_after == 0 && before <= kTarget) recovered_after = i;
    if (recovered_after != 0) worst_after = std::max(worst_after, before);
  }
  EXPECT_GT(recovered_after, 0u);
  EXPECT_LE(recovered_after, 2 * kWindowPackets);
  EXPECT_LE(worst_after, kTarget);
  // 500 ms stood beyond the 5 ms: all of it went, in whole packets but for the cut front one.
  EXPECT_GE(rig.player.backlog.dropped_samples, 25 * kPacket + 240 - kTarget);
  EXPECT_LE(rig.player.backlog.dropped_samples, 25 * kPacket + 240);
  EXPECT_EQ(rig.player.backlog.dropped_packets, (rig.player.backlog.dropped_samples + kPacket - 1) / kPacket);
}

TEST(BacklogBound, AnOutputClockOffThePhonesKeepsTheQueueBounded) {
  // 1 % off, so that a minute of drift fits a test: 9.6 samples a packet.
  for (const auto& [played, drops] : {std::pair{kPacket - 10, true}, std::pair{kPacket + 10, false}}) {
    SCOPED_TRACE(played);
    BacklogRig rig;
    std::size_t worst = 0;
    for (int i = 0; i < 3000; ++i) {  // a minute
      worst = std::max(worst, rig.push());
      rig.play(played);
    }
    EXPECT_EQ(rig.player.backlog.dropped_packets > 0, drops);
    // The limit, plus what one window's drift adds before the bound looks again.
    EXPECT_LE(worst, kLimit + 2 * kWindowPackets * 10);
  }
  // Without an output nothing drains and nothing is dropped: the queue keeps its own limit.
  FakeHost none;
  Lines lines;
  AudioPlayer quiet = start_audio_player(none, std::nullopt, lines.sink());
  for (int i = 0; i < 200; ++i) push_audio_packet(quiet, pcm_packet(std::vector<std::int16_t>(kPacket, 1)));
  EXPECT_EQ(quiet.backlog.dropped_packets, 0u);
  EXPECT_EQ(quiet.queue->size(), kSampleQueueLimit);
}

TEST(SampleQueue, DropsTheOldestUpToAPacketEnd) {
  SampleQueue q;
  q.push(std::vector<std::int16_t>{1, 1, 1, 1});
  q.push(std::vector<std::int16_t>{2, 2, 2});
  q.push(std::vector<std::int16_t>{3, 3});
  std::vector<std::int16_t> one(1);
  q.pull(one);  // the first packet is partly played
  EXPECT_EQ(q.drop_oldest(8).samples, 0u);  // 8 held: nothing to do
  const DroppedAudio d = q.drop_oldest(4);  // 5 would remain after the first packet: cut after the second
  EXPECT_EQ(d.samples, 6u);
  EXPECT_EQ(d.packets, 2u);
  EXPECT_EQ(pull_all(q), (std::vector<std::int16_t>{3, 3}));
  // Ends already played past do not count; a drop to nothing takes every packet.
  q.push(std::vector<std::int16_t>{4, 4});
  q.push(std::vector<std::int16_t>{5});
  EXPECT_EQ(q.drop_oldest(0).packets, 2u);
  EXPECT_EQ(q.size(), 0u);
}

TEST(OutputStream, PrefersA48kRangeAndOtherwiseResamples) {
  {
    FakeHost host = host_at(44100, SampleFormat::I16);
    host.devices[0].ranges = {{1, 8000, 44100, SampleFormat::I16}, {6, 8000, 96000, SampleFormat::F32}};
    Lines lines;
    AudioPlayer p = start_audio_player(host, std::nullopt, lines.sink());
    EXPECT_EQ(lines.lines, (std::vector<std::string>{"audio: using 48 kHz output (device default 44100 Hz)"}));
    EXPECT_EQ(host.last->config, (StreamConfig{6, 48000, SampleFormat::F32}));
    EXPECT_TRUE(host.last->playing);
    EXPECT_EQ(p.output_rate, 48000u);
    EXPECT_FALSE(p.resampler);
  }
  {
    FakeHost host = host_at(44100, SampleFormat::I16);
    host.devices[0].ranges = {{2, 44100, 44100, SampleFormat::I16}};
    Lines lines;
    AudioPlayer p = start_audio_player(host, std::nullopt, lines.sink());
    EXPECT_EQ(lines.lines,
              (std::vector<std::string>{"audio: device is 44100 Hz; resampling the 48 kHz stream to match"}));
    EXPECT_EQ(p.output_rate, 44100u);
    ASSERT_TRUE(p.resampler);
    EXPECT_DOUBLE_EQ(p.resampler->step, 48000.0 / 44100.0);
  }
}

TEST(OutputStream, FailuresCarryTheirTexts) {
  auto queue = new_sample_queue();
  auto muted = std::make_shared<std::atomic<bool>>(false);
  auto open = [&](FakeHost& h, std::optional<std::string> name) {
    Lines lines;
    auto r = open_output_stream(h, name, queue, muted, lines.sink());
    return r ? std::string("ok") : r.error();
  };
  FakeHost named = host_at(48000);
  named.devices[0].name = "CABLE Input (VB-Audio Virtual Cable)";
  EXPECT_EQ(open(named, "cable input (VB-Audio Virtual Cable)"),
            "output device cable input (VB-Audio Virtual Cable) not found");
  EXPECT_EQ(open(named, "CABLE Input (VB-Audio Virtual Cable)"), "ok");
  named.devices.insert(named.devices.begin(), FakeDevice{"unnamed", std::nullopt});
  EXPECT_EQ(open(named, "CABLE Input (VB-Audio Virtual Cable)"), "ok");
  named.list_failure = "enumeration failed";
  EXPECT_EQ(open(named, "Speakers"), "enumeration failed");

  FakeHost i32 = host_at(48000, SampleFormat::I32);
  EXPECT_EQ(open(i32, std::nullopt), "unsupported output sample format: I32");
  FakeHost none = host_at(48000);
  none.devices[0].default_config.channels = 0;
  EXPECT_EQ(open(none, std::nullopt), "unsupported output channel count 0");
  FakeHost refuses = host_at(48000);
  refuses.play_failure = "device in use";
  EXPECT_EQ(open(refuses, std::nullopt), "device in use");
  EXPECT_FALSE(refuses.last->playing);  // the built stream was released

  FakeHost ok = host_at(48000);
  Lines lines;
  auto opened = open_output_stream(ok, std::nullopt, queue, muted, lines.sink());
  ASSERT_TRUE(opened);
  ok.last->error("device unplugged");
  EXPECT_EQ(lines.lines, (std::vector<std::string>{"audio stream error: device unplugged"}));
}

TEST(OutputStream, FillsEachFormatAndSilenceWhenMuted) {
  SampleQueue q;
  q.push(std::vector<std::int16_t>{16384, -16384, 0});
  float f32[6];
  fill_output_buffer(SampleFormat::F32, {reinterpret_cast<std::uint8_t*>(f32), sizeof f32}, 2, q, false);
  EXPECT_EQ(std::vector<float>(f32, f32 + 6), (std::vector<float>{0.5f, 0.5f, -0.5f, -0.5f, 0.0f, 0.0f}));
  EXPECT_EQ(q.size(), 0u);

  q.push(std::vector<std::int16_t>{1, 2, 3, 4, 5});
  std::uint8_t u8[8];
  fill_output_buffer(SampleFormat::U8, u8, 2, q, true);
  EXPECT_EQ(std::vector<std::uint8_t>(u8, u8 + 8), std::vector<std::uint8_t>(8, 128));
  EXPECT_EQ(q.size(), 1u);  // the muted stream still drained four

  struct Case {
    SampleFormat format;
    std::int16_t in;
    double out;
  };
  const Case cases[] = {
      {SampleFormat::I16, -32768, -32768}, {SampleFormat::U16, -32768, 0},    {SampleFormat::U16, 0, 32768},
      {SampleFormat::U8, -32768, 0},       {SampleFormat::U8, 32767, 255},    {SampleFormat::U8, -255, 128},
      {SampleFormat::F64, -32768, -1.0},   {SampleFormat::F64, 16384, 0.5},
  };
  for (const auto& c : cases) {
    SampleQueue one;
    one.push(std::vector<std::int16_t>{c.in});
    std::uint8_t buf[8] = {};
    const std::size_t bytes = sample_format_bytes(c.format);
    fill_output_buffer(c.format, {buf, bytes}, 1, one, false);
    double got = 0;
    if (c.format == SampleFormat::I16) got = *reinterpret_cast<std::int16_t*>(buf);
    if (c.format == SampleFormat::U16) got = *reinterpret_cast<std::uint16_t*>(buf);
    if (c.format == SampleFormat::U8) got = buf[0];
    if (c.format == SampleFormat::F64) got = *reinterpret_cast<double*>(buf);
    EXPECT_EQ(got, c.out) << sample_format_name(c.format) << " " << c.in;
  }
}

TEST(OutputDevices, VirtualCablePatternOrderDecidesBeforeListOrder) {
  const std::vector<std::string> names = {"Speakers (Realtek)", "VoiceMeeter Input (VB-Audio VoiceMeeter VAIO)",
                                          "CABLE Input (VB-Audio Virtual Cable)"};
  EXPECT_EQ(find_virtual_cable_output(names), names[2]);
  const std::vector<std::string> lower = {"Speakers", "headset via vb-audio bridge"};
  EXPECT_EQ(find_virtual_cable_output(lower), lower[1]);
  const std::vector<std::string> none = {"Speakers", "Headphones"};
  EXPECT_EQ(find_virtual_cable_output(none), std::nullopt);

  FakeHost host = host_at(48000);
  host.devices.push_back({"dev1", std::nullopt});
  host.devices.push_back({"dev2", "CABLE Input"});
  EXPECT_EQ(list_output_devices(host), (std::vector<std::string>{"Speakers", "CABLE Input"}));
  host.list_failure = "no";
  EXPECT_TRUE(list_output_devices(host).empty());
}

TEST(OpusDecoderWrapper, DecodesAndRejects) {
  auto dec = make_opus_decoder();
  ASSERT_TRUE(dec);
  EXPECT_TRUE(dec->decode({}).empty());
  EXPECT_FALSE(make_opus_decoder(12345, 1));
  const std::uint8_t raw[] = {0x01, 0x02, 0xFF, 0xFF, 0x7F};
  EXPECT_EQ(pcm16_samples(raw), (std::vector<std::int16_t>{0x0201, -1}));
}

// Assigning over a decoder that holds one releases the old decoder and its buffer exactly once
// (the address sanitizer build sees a second release) and takes the other's state.
TEST(OpusDecoderWrapper, MoveAssignmentTakesOverTheDecoder) {
  const std::vector<std::uint8_t> packet = opus_tone_packet();
  ASSERT_FALSE(packet.empty());

  auto kept = make_opus_decoder();
  auto other = make_opus_decoder();
  ASSERT_TRUE(kept && other);
  ASSERT_EQ(kept->decode(packet).size(), 960u);
  *kept = std::move(*other);
  EXPECT_EQ(kept->decode(packet).size(), 960u);
  EXPECT_TRUE(other->decode(packet).empty());  // the moved-from decoder holds nothing
  *other = std::move(*kept);                    // and can be assigned to again
  EXPECT_EQ(other->decode(packet).size(), 960u);
  EXPECT_TRUE(kept->decode(packet).empty());
}

}  // namespace
}  // namespace mw::audio
