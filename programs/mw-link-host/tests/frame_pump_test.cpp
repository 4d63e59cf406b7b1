// The frame pump's fan-out to one viewer queue, and the quality task's windows, with a bare room.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <algorithm>

#include "mw/link/frame_pump.hpp"

namespace mw::link {
namespace {

namespace asio = boost::asio;

class PumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_->executor = io_.get_executor();
    room_->key_requests = mw::broadcast_channel<Unit>(8);
    auto [tx, rx] = mw::unbounded_channel<std::string>();
    room_->app_lines = tx;
    app_rx_ = std::move(rx);
  }
  // A viewer whose writer never takes its frames: the queue holds `depth` of them.
  std::pair<std::shared_ptr<ViewerLink>, mw::Receiver<PacketList>> add_viewer(ViewerId id, std::size_t depth) {
    auto link = std::make_shared<ViewerLink>();
    link->viewer = id;
    link->ready = true;
    link->needs_key = true;
    link->video_ssrc = 0x1000 + static_cast<std::uint32_t>(id);
    link->video_payload_type = 96;
    link->page = std::make_shared<PageState>();
    link->page->viewer = id;
    auto [tx, rx] = mw::bounded_channel<PacketList>(depth);
    link->frames = std::move(tx);
    std::lock_guard lock(room_->table_mutex);
    room_->viewers[id] = link;
    return {link, std::move(rx)};
  }
  static PumpFrame frame(bool key, std::uint64_t micros) {
    const std::uint8_t nal = key ? 0x65 : 0x41;
    return PumpFrame{std::make_shared<const Bytes>(Bytes{0, 0, 0, 1, nal, 0x88, 0x84}), micros, key};
  }
  template <typename P>
  bool drive(P pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= limit) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool saw(const std::vector<std::string>& lines, std::string_view line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  }

  asio::io_context io_;
  RecordingConsole console_;
  std::shared_ptr<RoomState> room_ = std::make_shared<RoomState>(console_, AdaptSettings{});
  mw::Receiver<std::string> app_rx_;
};

TEST_F(PumpTest, ViewerWaitsForAKeyPictureAndFallsBehindVisibly) {
  auto [link, queue] = add_viewer(5, 1);
  auto [waiting, waiting_queue] = add_viewer(6, 4);
  waiting->ready = false;  // not connected yet: gets nothing
  auto requests = room_->key_requests.subscribe();
  auto [frames_tx, frames_rx] = mw::bounded_channel<PumpFrame>(4);
  asio::co_spawn(io_, pump_frames(room_, std::move(frames_rx)), asio::detached);

  ASSERT_EQ(frames_tx.try_send(frame(false, 0)), SendStatus::Ok);      // no key picture yet: dropped
  ASSERT_EQ(frames_tx.try_send(frame(true, 33'333)), SendStatus::Ok);  // queued
  ASSERT_EQ(frames_tx.try_send(frame(false, 66'666)), SendStatus::Ok);  // the queue is full
  ASSERT_TRUE(drive([&] { return link->dropped.load() == 2; }));
  EXPECT_EQ(link->sent.load(), 1u);
  EXPECT_TRUE(link->needs_key.load());
  EXPECT_TRUE(requests.try_recv().has_value());
  EXPECT_TRUE(saw(console_.err_lines(), "[pump] viewer=5 is behind; dropped this frame and asked for a key picture"));

  auto packets = queue.try_recv();
  ASSERT_TRUE(packets);
  ASSERT_FALSE(packets->empty());
  // Rewritten with the viewer's own SSRC and payload type.
  EXPECT_EQ(packets->front().header.payload_type, 96);
  EXPECT_EQ(packets->front().header.ssrc, 0x1005u);
  EXPECT_EQ(waiting_queue.size(), 0u);
  EXPECT_EQ(waiting->sent.load(), 0u);

  frames_tx.close();
  ASSERT_TRUE(drive([&] { return saw(console_.err_lines(), "[pump] the app's frame channel closed"); }));
}

// A viewer waiting for its key picture is asked for again once it has waited the retry time;
// every frame it cannot use counts as dropped.
TEST_F(PumpTest, AKeyPictureThatDoesNotComeIsAskedForAgain) {
  mw::testing::ScopedClock clock;
  auto [link, queue] = add_viewer(4, 4);
  auto requests = room_->key_requests.subscribe();
  ask_for_key_picture(*room_, *link);  // as on connect
  ASSERT_TRUE(requests.try_recv());
  auto [frames_tx, frames_rx] = mw::bounded_channel<PumpFrame>(4);
  asio::co_spawn(io_, pump_frames(room_, std::move(frames_rx)), asio::detached);
  std::uint64_t frames = 0;
  // Every frame is either sent to the viewer or dropped for it.
  auto pump = [&](bool key) {
    ASSERT_EQ(frames_tx.try_send(frame(key, ++frames * 33'333)), SendStatus::Ok);
    ASSERT_TRUE(drive([&] { return link->dropped.load() + link->sent.load() == frames; }));
  };

  pump(false);
  clock.advance(std::chrono::milliseconds(500));
  pump(false);
  EXPECT_FALSE(requests.try_recv()) << "asked again before a second had passed";
  clock.advance(std::chrono::milliseconds(500));
  pump(false);
  EXPECT_TRUE(requests.try_recv());
  pump(false);
  EXPECT_FALSE(requests.try_recv()) << "the next wait starts at the second request";
  EXPECT_EQ(link->dropped.load(), 4u);

  pump(true);
  EXPECT_EQ(link->sent.load(), 1u);
  EXPECT_FALSE(link->needs_key.load());
  EXPECT_EQ(queue.size(), 1u);
}

TEST_F(PumpTest, QualityTaskStepsDownOnABadWindow) {
  room_->settings.window = HostDuration::from_millis(1);
  room_->settings.bad = 1;
  room_->adapt = AdaptState(room_->settings);
  auto [link, queue] = add_viewer(3, 1);
  link->dropped = 50;
  link->sent = 50;
  asio::co_spawn(io_, run_quality_task(room_), asio::detached);
  ASSERT_TRUE(drive([&] { return app_rx_.size() >= 1; }));
  EXPECT_EQ(*app_rx_.try_recv(), quality_line(QualityTier::Smooth));
  EXPECT_TRUE(saw(console_.out_lines(), "[adapt] window sent=50 dropped=50 rate=50.0% pli=0 tier=auto"));
  std::lock_guard lock(room_->quality_mutex);
  EXPECT_EQ(room_->current_tier, QualityTier::Smooth);
}

}  // namespace
}  // namespace mw::link
