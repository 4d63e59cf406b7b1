// The handler the host installs on every viewer connection, driven through the callbacks the
// connection gets, as the WebRTC stack drives them.
#include "mw/link/viewer_session.hpp"

#include <gtest/gtest.h>

namespace mw::link {
namespace {

class PeerEventsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    room_->key_requests = mw::broadcast_channel<Unit>(8);
    requests_ = room_->key_requests.subscribe();
    page_->viewer = 7;
    link_->viewer = 7;
    events_->bind(link_);
  }
  int take_requests() {
    int n = 0;
    while (requests_.try_recv()) ++n;
    return n;
  }

  RecordingConsole console_;
  std::shared_ptr<RoomState> room_ = std::make_shared<RoomState>(console_, AdaptSettings{});
  mw::BroadcastReceiver<Unit> requests_;
  std::shared_ptr<PageState> page_ = std::make_shared<PageState>();
  std::shared_ptr<ViewerLink> link_ = std::make_shared<ViewerLink>();
  std::shared_ptr<PeerEvents> events_ = std::make_shared<PeerEvents>(room_, page_);
  PeerCallbacks cb_ = PeerEvents::callbacks(events_);
};

TEST_F(PeerEventsTest, EveryConnectMakesTheViewerReadyAndAsksForOneKeyPicture) {
  for (auto s : {PeerState::Connecting, PeerState::Connected, PeerState::Disconnected, PeerState::Connected})
    cb_.on_state(s);
  EXPECT_EQ(take_requests(), 2);
  EXPECT_TRUE(link_->ready);
  EXPECT_TRUE(link_->needs_key);
  EXPECT_NE(link_->key_asked_at.load(), 0);
  EXPECT_EQ(console_.out_lines(),
            (std::vector<std::string>{"[pc] viewer=7 state connecting", "[pc] viewer=7 state connected",
                                      "[pc] viewer=7 attached: forcing a key picture",
                                      "[pc] viewer=7 state disconnected", "[pc] viewer=7 state connected",
                                      "[pc] viewer=7 attached: forcing a key picture"}));
}

TEST_F(PeerEventsTest, EndStatesStopTheFramesAndNewChangesNothing) {
  for (auto end : {PeerState::Disconnected, PeerState::Failed, PeerState::Closed}) {
    cb_.on_state(PeerState::Connected);
    cb_.on_state(end);
    EXPECT_FALSE(link_->ready);
  }
  cb_.on_state(PeerState::Connected);
  take_requests();
  cb_.on_state(PeerState::New);
  EXPECT_TRUE(link_->ready);
  EXPECT_EQ(take_requests(), 0);
  EXPECT_EQ(console_.out_lines().back(), "[pc] viewer=7 state new");
}

// The stack reports states while the offer is still being answered: there is no entry yet.
TEST_F(PeerEventsTest, BeforeTheOfferIsAnsweredStatesAreOnlyLogged) {
  auto early = std::make_shared<PeerEvents>(room_, page_);
  auto cb = PeerEvents::callbacks(early);
  cb.on_state(PeerState::Connected);
  EXPECT_EQ(console_.out_lines(), std::vector<std::string>{"[pc] viewer=7 state connected"});
  EXPECT_EQ(take_requests(), 0);
  EXPECT_FALSE(link_->ready);
}

TEST_F(PeerEventsTest, KeyFeedbackIsCountedAndAsksForAKeyPicture) {
  cb_.on_keyframe_feedback(0);  // an empty batch is no request
  EXPECT_EQ(take_requests(), 0);
  cb_.on_keyframe_feedback(2);
  EXPECT_EQ(take_requests(), 1);
  EXPECT_EQ(link_->key_requests.load(), 1u);
  EXPECT_TRUE(link_->needs_key);
  EXPECT_EQ(console_.out_lines(), std::vector<std::string>{"[pc] viewer=7 keyframe feedback (2 packets)"});
}

TEST_F(PeerEventsTest, EventsAfterTheRoomIsGoneDoNothing) {
  room_.reset();
  cb_.on_state(PeerState::Connected);
  cb_.on_keyframe_feedback(3);
  cb_.on_channel_open(nullptr);
  cb_.on_channel_message(nullptr, "{}");
  EXPECT_TRUE(console_.out_lines().empty());
  EXPECT_TRUE(console_.err_lines().empty());
  EXPECT_FALSE(link_->ready);
  EXPECT_EQ(link_->key_requests.load(), 0u);
}

}  // namespace
}  // namespace mw::link
