// The room loop with fake signalling, stdin and app ends, and a fake viewer connection.
#include "mw/link/room.hpp"

#include <gtest/gtest.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <filesystem>

#include "mw/base/base64.hpp"
#include "mw/link/p256.hpp"

namespace mw::link {
namespace {

namespace asio = boost::asio;
using mw::json::Value;

class FakeChannel final : public DataChannel {
 public:
  explicit FakeChannel(std::string label) : label_(std::move(label)) {}
  std::string label() const override { return label_; }
  // A real send completes later: yield, so work queued behind it gets a chance to overtake.
  asio::awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    co_await asio::post(co_await asio::this_coro::executor, asio::use_awaitable);
    sent.push_back(std::move(text));
    co_return std::expected<void, std::string>{};
  }
  std::optional<bool> ordered() const override { return label_ != "pointer"; }
  std::optional<std::optional<std::uint16_t>> max_retransmits() const override {
    std::optional<std::optional<std::uint16_t>> out;
    out.emplace();
    if (label_ == "pointer") *out = 0;
    return out;
  }
  std::vector<std::string> sent;

 private:
  std::string label_;
};

class FakePeer final : public ViewerPeer {
 public:
  asio::awaitable<std::expected<PeerAnswer, HostError>> answer_offer(std::string sdp) override {
    offers.push_back(sdp);
    co_return PeerAnswer{"answer-for:" + sdp, 1234, 96, false, 0, 0};
  }
  asio::awaitable<std::expected<void, std::string>> add_ice_candidate(const Value&) override {
    ++candidates;
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> write_video(const PacketList&) override {
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<std::expected<void, std::string>> write_audio(const RtpPacket&) override {
    co_return std::expected<void, std::string>{};
  }
  asio::awaitable<void> close() override {
    closed = true;
    co_return;
  }
  std::vector<std::string> offers;
  int candidates = 0;
  bool closed = false;
};

class FakeFactory final : public ViewerPeerFactory {
 public:
  std::expected<std::shared_ptr<ViewerPeer>, HostError> create(const PeerSetup&, PeerCallbacks cb) override {
    auto peer = std::make_shared<FakePeer>();
    peers.push_back(peer);
    callbacks.push_back(std::move(cb));
    return peer;
  }
  std::vector<std::shared_ptr<FakePeer>> peers;
  std::vector<PeerCallbacks> callbacks;
};

struct Browser {
  U256 secret = *random_scalar();
  PublicPoint point = public_key_from_secret(secret);
  std::string sign(std::string_view text) const {
    auto sig = *ecdsa_sign(secret, text);
    return mw::base64_encode(sig);
  }
};

class RoomTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("mw-room-test-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    room_ = std::make_shared<RoomState>(console_, AdaptSettings{});
    room_->executor = io_.get_executor();
    room_->peers = factory_;
    room_->key_wait = std::chrono::milliseconds(1);
    auto identity = load_or_create_identity(dir_, console_);
    ASSERT_TRUE(identity);
    room_->identity = *identity;
    const Spki spki = host_spki(*identity);
    room_->host_spki_b64 = mw::base64_encode(spki);
    room_->store = load_credential_store(dir_ / "credentials.json", identity->host_id, console_);
    auto [app_tx, app_rx] = mw::unbounded_channel<std::string>();
    room_->app_lines = app_tx;
    app_rx_ = std::move(app_rx);
    auto [out_tx, out_rx] = mw::unbounded_channel<std::string>();
    room_->outbound = out_tx;
    out_rx_ = std::move(out_rx);
    room_->key_requests = mw::broadcast_channel<Unit>(8);

    auto [in_tx, in_rx] = mw::unbounded_channel<Value>();
    auto [lines_tx, lines_rx] = mw::unbounded_channel<std::string>();
    auto [ended_tx, ended_rx] = mw::bounded_channel<Unit>(1);
    auto [int_tx, int_rx] = mw::unbounded_channel<Unit>();
    inbound_ = std::move(in_tx);
    lines_ = std::move(lines_tx);
    ended_ = std::move(ended_tx);
    interrupts_ = std::move(int_tx);
    RoomInputs inputs{std::move(in_rx), std::move(lines_rx), std::move(ended_rx), std::move(int_rx),
                      std::chrono::milliseconds(5)};
    asio::co_spawn(io_, run_room_loop(room_, "123456", std::move(inputs)), [this](std::exception_ptr) { done_ = true; });
  }
  void TearDown() override {
    if (!done_) {
      interrupts_.send(Unit{});
      drive([&] { return done_; });
    }
    std::filesystem::remove_all(dir_);
  }

  // Runs the io_context until `pred` holds (or a generous real-time bound passes).
  template <typename P>
  bool drive(P pred) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= limit) return false;
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
  }
  void settle() {
    for (int i = 0; i < 25; ++i) {
      io_.restart();
      io_.run_for(std::chrono::milliseconds(2));
    }
  }
  bool saw_out(std::string_view line) {
    return drive([&] {
      auto lines = console_.out_lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  bool saw_err(std::string_view line) {
    return drive([&] {
      auto lines = console_.err_lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  std::vector<std::string> drain(mw::Receiver<std::string>& rx) {
    std::vector<std::string> out;
    while (auto v = rx.try_recv()) out.push_back(std::move(*v));
    return out;
  }
  void frame(std::string_view text) { inbound_.send(*mw::json::parse(text)); }
  // Lets a viewer in by code and waits for its answer.
  void attach(ViewerId viewer) {
    frame(fmt::format(R"({{"type":"offer","viewer":{},"payload":{{"type":"offer","sdp":"v={}"}}}})", viewer, viewer));
    ASSERT_TRUE(drive([&] {
      std::lock_guard lock(room_->table_mutex);
      return room_->viewers.contains(viewer);
    }));
  }
  Credential remember(const Browser& b, bool can_control) {
    std::lock_guard lock(room_->store_mutex);
    return *enroll_credential(room_->store, b.point, can_control);
  }

  std::filesystem::path dir_;
  asio::io_context io_;
  RecordingConsole console_;
  std::shared_ptr<FakeFactory> factory_ = std::make_shared<FakeFactory>();
  std::shared_ptr<RoomState> room_;
  mw::Receiver<std::string> app_rx_;
  mw::Receiver<std::string> out_rx_;
  mw::Sender<Value> inbound_;
  mw::Sender<std::string> lines_;
  mw::BoundedSender<Unit> ended_;
  mw::Sender<Unit> interrupts_;
  bool done_ = false;
};

TEST_F(RoomTest, EachEndRetiresTheRoom) {
  // The app's end; the others are below with their own fixtures.
  ended_.try_send(Unit{});
  ASSERT_TRUE(drive([&] { return done_; }));
  const auto out = console_.out_lines();
  ASSERT_GE(out.size(), 2u);
  EXPECT_EQ(out[out.size() - 2], "[host] the app stopped sending; there is no picture to share");
  EXPECT_EQ(out.back(), "[host] code=123456 retired");
}

TEST_F(RoomTest, SignallingEndAndClosedFrameRetireTheRoom) {
  frame(R"({"type":"closed"})");
  ASSERT_TRUE(drive([&] { return done_; }));
  EXPECT_EQ(console_.out_lines().back(), "[host] code=123456 retired");
  EXPECT_TRUE(saw_out("[host] the signal server retired the room"));
}

TEST_F(RoomTest, InboundEndRetiresAndStdinEndDoesNot) {
  lines_.close();
  EXPECT_TRUE(saw_out("[ctl] stdin closed; the control plane is gone, the room is not"));
  EXPECT_FALSE(done_);
  inbound_.close();
  ASSERT_TRUE(drive([&] { return done_; }));
  EXPECT_TRUE(saw_out("[host] the signal server closed the room"));
}

TEST_F(RoomTest, ViewerAdmittedByCodeIsAnsweredAndAskedAboutControl) {
  attach(7);
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 1; }));
  EXPECT_EQ(drain(out_rx_), std::vector<std::string>{R"({"payload":{"sdp":"answer-for:v=7"},"type":"answer","viewer":7})"});
  // No key within the wait: the host default (control allowed) is asked for.
  ASSERT_TRUE(saw_out("[input] viewer=7 asked the app for canControl=true"));
  EXPECT_EQ(drain(app_rx_), std::vector<std::string>{R"({"grant":{"canControl":true},"viewer":7})"});

  frame(R"({"type":"ice","viewer":7,"payload":{"candidate":"c"}})");
  ASSERT_TRUE(drive([&] { return factory_->peers[0]->candidates == 1; }));
  frame(R"({"type":"ice","viewer":8,"payload":{"candidate":"c"}})");
  EXPECT_TRUE(saw_err("[host] viewer=8 sent ICE before its offer; ignored"));

  frame(R"({"type":"viewer-left","id":7})");
  EXPECT_TRUE(saw_out("[signal] viewer=7 left; its connection is closed, the others are not"));
  EXPECT_TRUE(factory_->peers[0]->closed);
  EXPECT_EQ(drain(app_rx_), std::vector<std::string>{R"({"release":true,"viewer":7})"});
}

// The key wait runs on after the answer; a viewer that left before it ends is not granted
// anything, while one that stayed gets the host default.
TEST_F(RoomTest, AViewerThatLeftDuringTheKeyWaitGetsNoGrant) {
  mw::testing::ScopedClock clock;
  room_->key_wait = std::chrono::seconds(3);
  attach(7);
  attach(8);
  frame(R"({"type":"viewer-left","id":7})");
  ASSERT_TRUE(saw_out("[signal] viewer=7 left; its connection is closed, the others are not"));
  clock.advance(std::chrono::seconds(4));
  ASSERT_TRUE(saw_out("[input] viewer=8 asked the app for canControl=true"));
  settle();
  const auto app = drain(app_rx_);
  EXPECT_EQ(std::count(app.begin(), app.end(), R"({"grant":{"canControl":true},"viewer":8})"), 1);
  EXPECT_EQ(std::count(app.begin(), app.end(), R"({"grant":{"canControl":true},"viewer":7})"), 0);
  for (const auto& line : console_.out_lines()) EXPECT_EQ(line.find("viewer=7 offered no key"), std::string::npos);
}

TEST_F(RoomTest, ChannelEventsAreHandledInTheOrderTheyCame) {
  attach(7);
  ASSERT_TRUE(saw_out("[pc] viewer=7 answer ready: pt=96 ssrc=1234"));
  auto& cb = factory_->callbacks.at(0);
  auto actions = std::make_shared<FakeChannel>("actions");
  // Back to back, as the stack's thread reports them: the snapshot's sends suspend, and the
  // gestures and the close must still come after it, in order. An error ends nothing.
  cb.on_channel_open(actions);
  cb.on_channel_message(actions, R"({"action":"move","u":0.25,"v":0.5,"requestId":"a"})");
  cb.on_channel_error(actions);
  cb.on_channel_message(actions, R"({"action":"move","u":0.75,"v":0.5,"requestId":"b"})");
  cb.on_channel_closed(actions);
  ASSERT_TRUE(saw_out("[input] viewer=7 data channel 'actions' closed"));
  EXPECT_EQ(console_.err_lines(), std::vector<std::string>{"[input] viewer=7 data channel 'actions' reported an error"});

  const auto out = console_.out_lines();
  auto at = [&](std::string_view line) { return std::find(out.begin(), out.end(), line) - out.begin(); };
  const std::vector<std::ptrdiff_t> order{
      at("[input] channel 'actions' ordered=Some(true) maxRetransmits=Some(None)"),
      at("[input] viewer=7 data channel 'actions' attached"),
      at("[input] viewer=7 actions: 1 line(s) → app"),
      at("[input] viewer=7 data channel 'actions' closed")};
  EXPECT_TRUE(std::is_sorted(order.begin(), order.end()) && order.back() < std::ssize(out)) << fmt::format("{}", fmt::join(out, "\n"));
  EXPECT_EQ(std::count(out.begin(), out.end(), "[input] viewer=7 actions: 1 line(s) → app"), 2);
  EXPECT_FALSE(actions->sent.empty());  // the snapshot went out before the close

  std::vector<std::string> inputs;
  for (auto& line : drain(app_rx_))
    if (line.starts_with(R"({"input")")) inputs.push_back(line);
  ASSERT_EQ(inputs.size(), 2u);
  EXPECT_NE(inputs[0].find(R"("requestId":"a")"), std::string::npos);
  EXPECT_NE(inputs[1].find(R"("requestId":"b")"), std::string::npos);

  auto pointer = std::make_shared<FakeChannel>("pointer");
  cb.on_channel_open(pointer);
  EXPECT_TRUE(saw_out("[input] channel 'pointer' ordered=Some(false) maxRetransmits=Some(Some(0))"));
  {
    std::lock_guard lock(room_->table_mutex);
    EXPECT_EQ(room_->viewers.at(7)->page->pointer, pointer);
  }

  // A second viewer: the first page hears the new count on its actions channel.
  attach(8);
  ASSERT_TRUE(drive([&] {
    return std::find(actions->sent.begin(), actions->sent.end(), R"({"count":2,"type":"viewers","viewer":7})") !=
           actions->sent.end();
  }));
}

TEST_F(RoomTest, OfferWithoutAWebRtcStackFailsVisibly) {
  room_->peers = std::make_shared<NoWebRtcFactory>();
  frame(R"({"type":"offer","viewer":3,"payload":{"sdp":"v=0"}})");
  EXPECT_TRUE(saw_err("[host] viewer=3 offer failed: no WebRTC stack in this build"));
  EXPECT_EQ(drain(out_rx_), std::vector<std::string>{});
}

TEST_F(RoomTest, ControlCommands) {
  attach(3);
  attach(9);
  drain(out_rx_);
  struct Case {
    std::string line;
    std::string answer;
  } cases[] = {
      {"list", "[ctl] viewers=2 [3:deny, 9:deny]"},
      {"allow 3", "[ctl] viewer=3 canControl=true requested (allow), this session only (no remembered browser)"},
      {"deny 4", "[ctl] viewer=4 is not attached; nothing changed"},
      {"kick 5", "[ctl] viewer=5 is not attached; nothing kicked"},
      {"creds", "[cred] no browsers are remembered yet"},
      {"revoke 99999999999", "[ctl] credential 4294967295 is not remembered; nothing revoked"},
      {"", "[ctl] unknown command \"\"; use list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | quality clear|auto|smooth"},
      {"quality smooth", "[quality] tier=smooth (manual)"},
      {"kick 9", "[ctl] viewer=9 kicked"},
      {"list", "[ctl] viewers=1 [3:deny]"},
  };
  for (const auto& c : cases) {
    lines_.send(c.line);
    EXPECT_TRUE(saw_out(c.answer)) << c.line;
  }
  const auto out = drain(out_rx_);
  EXPECT_NE(std::find(out.begin(), out.end(), R"({"type":"kick","viewer":9})"), out.end());
  EXPECT_EQ(std::count(out.begin(), out.end(), R"({"type":"kick","viewer":5})"), 0);
  const auto app = drain(app_rx_);
  EXPECT_NE(std::find(app.begin(), app.end(), "quality smooth"), app.end());
}

TEST_F(RoomTest, RememberedBrowserIsChallengedAndProved) {
  Browser browser;
  const Credential cred = remember(browser, true);
  frame(fmt::format(R"({{"type":"credential-joined","id":4,"credential":"{}"}})", credential_id(cred)));
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 2; }));
  const auto sent = drain(out_rx_);
  EXPECT_EQ(sent[0], R"({"type":"claim","viewer":4})");
  auto challenge = *mw::json::parse(sent[1]);
  const std::string nonce = challenge.find("payload")->find("nonce")->as_string();

  // No session until the proof has been checked.
  frame(R"({"type":"offer","viewer":4,"payload":{"sdp":"v=0"}})");
  EXPECT_TRUE(saw_err("[cred] viewer=4 has not proved its browser key; its offer is not answered"));
  EXPECT_TRUE(factory_->peers.empty());

  const std::string sig = browser.sign(credential_message(credential_id(cred), nonce));
  frame(fmt::format(R"({{"type":"auth","viewer":4,"payload":{{"proof":{{"nonce":"{}","signature":"{}"}}}}}})", nonce, sig));
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 1; }));
  auto reply = *mw::json::parse(drain(out_rx_)[0]);
  EXPECT_EQ(reply.find("payload")->find("status")->as_string(), "ok");

  // Now the offer is answered and the stored decision goes to the app.
  attach(4);
  EXPECT_TRUE(saw_out("[input] viewer=4 asked the app for canControl=true"));

  // The same proof again: the nonce is spent, the viewer is kicked.
  frame(fmt::format(R"({{"type":"auth","viewer":4,"payload":{{"proof":{{"nonce":"{}","signature":"{}"}}}}}})", nonce, sig));
  EXPECT_TRUE(saw_out("[cred] viewer=4's proof was refused: nonce already used"));
  ASSERT_TRUE(drive([&] {
    auto v = out_rx_.try_recv();
    return v && *v == R"({"type":"kick","viewer":4})";
  }));
}

TEST_F(RoomTest, BadProofIsRefusedAndKicked) {
  Browser browser;
  Browser impostor;
  const Credential cred = remember(browser, false);
  frame(fmt::format(R"({{"type":"credential-joined","id":6,"credential":"{}"}})", credential_id(cred)));
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 2; }));
  const auto nonce = mw::json::parse(drain(out_rx_)[1])->find("payload")->find("nonce")->as_string();
  frame(fmt::format(R"({{"type":"auth","viewer":6,"payload":{{"proof":{{"nonce":"{}","signature":"{}"}}}}}})", nonce,
                    impostor.sign(credential_message(credential_id(cred), nonce))));
  EXPECT_TRUE(saw_out("[cred] viewer=6's proof was refused: bad signature"));
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 2; }));
  const auto sent = drain(out_rx_);
  EXPECT_NE(sent[0].find(R"("reason":"bad signature")"), std::string::npos);
  EXPECT_EQ(sent[1], R"({"type":"kick","viewer":6})");
}

TEST_F(RoomTest, UnansweredChallengeExpiresWithAKick) {
  mw::testing::ScopedClock clock;
  Browser browser;
  const Credential cred = remember(browser, false);
  frame(fmt::format(R"({{"type":"credential-joined","id":2,"credential":"{}"}})", credential_id(cred)));
  ASSERT_TRUE(drive([&] { return out_rx_.size() >= 2; }));
  drain(out_rx_);
  clock.advance(std::chrono::seconds(59));
  settle();  // a few ticks: still pending
  EXPECT_EQ(out_rx_.size(), 0u);
  clock.advance(std::chrono::seconds(2));
  ASSERT_TRUE(drive([&] {
    auto v = out_rx_.try_recv();
    return v && *v == R"({"type":"kick","viewer":2})";
  }));
}

}  // namespace
}  // namespace mw::link
