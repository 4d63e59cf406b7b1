#include "mw/link/audio_queue.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

std::shared_ptr<const Bytes> opus(std::uint8_t tag) { return std::make_shared<const Bytes>(Bytes{tag, 1, 2}); }

TEST(AudioQueue, TimestampStep) {
  EXPECT_EQ(audio_timestamp_step(20000), 960u);
  EXPECT_EQ(audio_timestamp_step(10000), 480u);
  EXPECT_EQ(audio_timestamp_step(0), 1u);
  EXPECT_EQ(audio_timestamp_step(20), 1u);
  EXPECT_EQ(audio_timestamp_step(21), 1u);
  EXPECT_EQ(audio_timestamp_step(~0ull), static_cast<std::uint32_t>(
                                             static_cast<unsigned __int128>(~0ull) * 48000 / 1000000));
}

TEST(AudioQueue, FullQueueDropsTheOldestAndNumberingRunsOn) {
  AudioMap room;
  auto a = std::make_shared<ViewerAudio>(0xaaaa, 111, 0xffff, 0xfffffc00);
  room.viewers[5] = a;
  for (std::uint8_t i = 1; i <= 9; ++i) fan_out_audio(room, opus(i), 20000);
  EXPECT_EQ(a->dropped.load(), 1u);
  EXPECT_EQ(audio_dropped_total(room), 1u);
  ASSERT_EQ(a->queued(), 8u);
  auto first = a->pop();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->payload()[0], 2);  // packet 1 gave way
  // Packet 2 was numbered second: sequence wrapped from 0xffff, timestamp by 960.
  EXPECT_EQ(first->header.sequence, 0);
  EXPECT_EQ(first->header.timestamp, 0xfffffc00u + 960u);
  EXPECT_EQ(first->header.ssrc, 0xaaaau);
  EXPECT_EQ(first->header.payload_type, 111);
  EXPECT_FALSE(first->header.marker);
  EXPECT_TRUE(a->wake().try_take());
  EXPECT_FALSE(a->wake().try_take());  // one kept wake-up, not nine
}

TEST(AudioQueue, EachListenerHasItsOwnNumberingAndSharesThePayload) {
  AudioMap room;
  EXPECT_EQ(audio_listeners_text(room), "viewers=0 []");
  fan_out_audio(room, opus(1), 20000);  // nobody listens: nothing happens
  EXPECT_EQ(audio_dropped_total(room), 0u);

  room.viewers[12] = std::make_shared<ViewerAudio>(1, 111, 100, 1000);
  room.viewers[3] = std::make_shared<ViewerAudio>(2, 109, 500, 7000);
  EXPECT_EQ(audio_listeners_text(room), "viewers=2 [3, 12]");
  const auto packet = opus(9);
  fan_out_audio(room, packet, 10000);
  auto p3 = room.viewers[3]->pop();
  auto p12 = room.viewers[12]->pop();
  ASSERT_TRUE(p3 && p12);
  EXPECT_EQ(p3->header, (RtpHeader{false, 109, 500, 7000, 2}));
  EXPECT_EQ(p12->header, (RtpHeader{false, 111, 100, 1000, 1}));
  EXPECT_EQ(p3->buffer.get(), packet.get());
  EXPECT_EQ(p12->buffer.get(), packet.get());
  fan_out_audio(room, packet, 10000);
  EXPECT_EQ(room.viewers[3]->pop()->header.timestamp, 7480u);
}

TEST(AudioQueue, CloseWakesTheWriter) {
  auto a = new_viewer_audio(7, 111);
  EXPECT_FALSE(a->closed());
  a->close();
  EXPECT_TRUE(a->closed());
  EXPECT_TRUE(a->wake().try_take());
  EXPECT_FALSE(a->pop().has_value());
}

}  // namespace
}  // namespace mw::link
