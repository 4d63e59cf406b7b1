#include "mw/net/session.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sys/socket.h>

#include <future>
#include <random>
#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "phone_peer.hpp"

namespace mw::net {
namespace {

using namespace std::chrono_literals;
namespace proto = mw::protocol;
using boost::asio::ip::tcp;
using proto::encode_frame;
using proto::FrameKind;
using proto::SessionResult;
using testing::PhonePeer;

// Runs sessions on a two-thread runtime, as the program does, with the supervisor's channel
// ends held by the test.
class SessionTest : public ::testing::Test {
 protected:
  SessionTest() {
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~SessionTest() override {
    frames_tx_.close();
    phone_.reset();
    if (outcome_.valid()) outcome_.wait_for(5s);
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }

  PhonePeer& start(std::optional<std::string> token, NetworkConfig config = {},
                   SessionTimings timings = {}) {
    auto acceptor = testing::loopback_acceptor(io_);
    tcp::socket pc(io_);
    pc.connect(acceptor.local_endpoint());
    phone_.emplace(acceptor.accept());
    auto halves = split_connection(std::move(pc));
    EXPECT_TRUE(halves.has_value());
    SessionSetup setup{.config = std::move(config),
                       .host = "127.0.0.1",
                       .port = acceptor.local_endpoint().port(),
                       .display_name = "Kitchen",
                       .key = "Kitchen",
                       .pc_id = "pc-1",
                       .pc_name = "Desk",
                       .token = std::move(token),
                       .reader = std::move(halves->first),
                       .writer = std::move(halves->second),
                       .outbound = std::move(frames_rx_),
                       .events = events_,
                       .status = status_tx_,
                       .reports = reports_tx_,
                       .timings = timings};
    outcome_ = boost::asio::co_spawn(io_, run_session(std::move(setup)), boost::asio::use_future);
    return *phone_;
  }

  std::optional<SessionOutcome> outcome(std::chrono::milliseconds wait = 5s) {
    if (outcome_.wait_for(wait) != std::future_status::ready) return std::nullopt;
    return outcome_.get();
  }

  // Waits (real time) until the status watch holds a T.
  template <typename T>
  std::optional<T> wait_status(std::chrono::milliseconds wait = 5s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto s = status_rx_.get();
      if (auto* v = std::get_if<T>(&s)) return *v;
      std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  // The next event that is not a Status.
  std::optional<NetworkEvent> next_event(std::chrono::milliseconds wait = 5s) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto e = events_rx_.try_recv();
      if (e && !std::holds_alternative<event::Status>(*e)) return std::move(*e);
      if (!e) std::this_thread::sleep_for(1ms);
    }
    return std::nullopt;
  }

  std::vector<SessionReport> reports() {
    std::vector<SessionReport> out;
    while (auto r = reports_rx_.try_recv()) out.push_back(std::move(*r));
    return out;
  }

  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  EventSender events_ = broadcast_channel<NetworkEvent>(kEventSlots);
  EventReceiver events_rx_ = events_.subscribe();
  StatusSender status_tx_;
  StatusReceiver status_rx_;
  Sender<Bytes> frames_tx_;
  Receiver<Bytes> frames_rx_;
  Sender<SessionReport> reports_tx_;
  Receiver<SessionReport> reports_rx_;
  std::optional<PhonePeer> phone_;
  std::future<SessionOutcome> outcome_;

 private:
  struct Init {
    Init(SessionTest& t) {
      std::tie(t.status_tx_, t.status_rx_) = watch_channel<ConnectionStatus>(status::Looking{});
      std::tie(t.frames_tx_, t.frames_rx_) = unbounded_channel<Bytes>();
      std::tie(t.reports_tx_, t.reports_rx_) = unbounded_channel<SessionReport>();
    }
  } init_{*this};
};

Bytes touch_frame(proto::TouchPhase phase) {
  proto::TouchEvent t;
  t.phase = phase;
  t.x = 0.5f;
  return encode_frame(FrameKind::Touch, mw::as_bytes(mw::json::to_string(t)));
}

Bytes metadata_frame(std::string device) {
  proto::StreamMetadata m;
  m.device_name = std::move(device);
  m.width = 1280;
  return encode_frame(FrameKind::Metadata, mw::as_bytes(mw::json::to_string(m)));
}

TEST_F(SessionTest, VerifiedSealedSessionCarriesEventsFramesAndPings) {
  mw::testing::ScopedClock clock;
  PhonePeer& phone = start("tok");
  auto hello = phone.read_hello();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->token, "tok");
  EXPECT_EQ(hello->transport, "aead-v1");
  EXPECT_EQ(hello->platform, "windows");
  auto reply = phone.reply(SessionResult::Accepted, "tok");
  reply.transport = "aead-v1";
  phone.send_reply(reply);
  ASSERT_TRUE(phone.reads_valid_proof("tok"));
  phone.start_sealing("tok");

  auto live = wait_status<status::Live>();
  ASSERT_TRUE(live);
  EXPECT_EQ(*live, (status::Live{"Kitchen", 0, true, true}));
  auto accepted = reports();
  ASSERT_EQ(accepted.size(), 1u);
  const auto& a = std::get<SessionAccepted>(accepted[0]);
  EXPECT_EQ(a.key, "Kitchen");
  EXPECT_TRUE(a.verified);
  EXPECT_EQ(a.token, std::nullopt);

  // Inbound: sealed frames are opened and arrive as events, in order.
  phone.send(encode_frame(FrameKind::Video, Bytes{1, 2, 3}));
  proto::AudioPacket audio;
  audio.opus_data = {9, 9};
  phone.send(proto::encode_audio_packet(FrameKind::Audio, audio));
  phone.send(touch_frame(proto::TouchPhase::Down));
  auto e1 = next_event(), e2 = next_event(), e3 = next_event();
  ASSERT_TRUE(e1 && e2 && e3);
  ASSERT_TRUE(std::holds_alternative<event::Media>(*e1));
  EXPECT_EQ(std::get<event::Media>(*e1).data, (Bytes{1, 2, 3}));
  ASSERT_TRUE(std::holds_alternative<event::Audio>(*e2));
  EXPECT_EQ(std::get<event::Audio>(*e2).packet.opus_data, (Bytes{9, 9}));
  ASSERT_TRUE(std::holds_alternative<event::Touch>(*e3));
  EXPECT_EQ(std::get<event::Touch>(*e3).touch.phase, proto::TouchPhase::Down);

  // Outbound: the supervisor's frames leave sealed.
  frames_tx_.send(proto::encode_empty_frame(FrameKind::RequestKeyframe));
  EXPECT_TRUE(phone.read_kind(FrameKind::RequestKeyframe));

  // The PC pings on every tick after the first; echoing its value gives a round trip.
  clock.advance(2s);
  auto pc_ping = phone.read_kind(FrameKind::Ping);
  ASSERT_TRUE(pc_ping);
  ASSERT_EQ(pc_ping->payload.size(), 8u);
  // The phone's own ping (short payload) is echoed as 8 bytes.
  phone.send(encode_frame(FrameKind::Ping, Bytes{0x01, 0x02}));
  auto echo = phone.read_kind(FrameKind::Ping);
  ASSERT_TRUE(echo);
  EXPECT_EQ(echo->payload, proto::encode_ping_payload(0x0102));
  phone.send(encode_frame(FrameKind::Ping, pc_ping->payload));
  auto rtt = next_event();
  ASSERT_TRUE(rtt);
  EXPECT_TRUE(std::holds_alternative<event::RoundTrip>(*rtt));

  phone.socket().close();
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<outcome::Ended>(*end));
}

struct VerdictCase {
  const char* name;
  std::optional<std::string> pc_token;
  SessionResult result;
  std::optional<std::string> proof_token;  // the phone's proof is made with this token
  bool with_nonce_only;                    // nonce without mac
  std::optional<std::string> reply_token;
  std::optional<std::string> owner;
  bool phone_checks_proof;
  SessionOutcome expected;
};

class SessionVerdict : public SessionTest, public ::testing::WithParamInterface<VerdictCase> {};

TEST_P(SessionVerdict, EndsWithTheExpectedOutcome) {
  const auto& c = GetParam();
  PhonePeer& phone = start(c.pc_token);
  ASSERT_TRUE(phone.read_hello());
  auto reply = phone.reply(c.result, c.proof_token);
  if (c.with_nonce_only) reply.nonce = "bm9uY2U=";
  reply.token = c.reply_token;
  reply.owner_name = c.owner;
  phone.send_reply(reply);
  if (c.phone_checks_proof) {
    EXPECT_TRUE(phone.reads_valid_proof(*c.pc_token));
  }
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_EQ(*end, c.expected);
  EXPECT_TRUE(reports().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Replies, SessionVerdict,
    ::testing::Values(
        VerdictCase{"DeniedAfterProof", "tok", SessionResult::Denied, "tok", false, {}, {}, true,
                    outcome::Denied{}},
        VerdictCase{"BusyWithoutOwner", {}, SessionResult::Busy, {}, false, {}, {}, false,
                    outcome::Busy{"another computer"}},
        VerdictCase{"BusyWithOwner", {}, SessionResult::Busy, {}, false, {}, "Lab PC", false,
                    outcome::Busy{"Lab PC"}},
        VerdictCase{"Off", {}, SessionResult::Off, {}, false, {}, {}, false,
                    outcome::Disconnected{}},
        VerdictCase{"WrongProofEvenWhenBusy", "tok", SessionResult::Busy, "other", false, {}, {},
                    false, outcome::Unverified{}},
        VerdictCase{"HeldTokenButNoProof", "tok", SessionResult::Accepted, {}, false, "new", {},
                    false, outcome::Unverified{}},
        VerdictCase{"AcceptedWithoutProofOrToken", {}, SessionResult::Accepted, {}, true, {}, {},
                    false, outcome::Unverified{}},
        VerdictCase{"AcceptedWithEmptyToken", {}, SessionResult::Accepted, {}, true, "", {},
                    false, outcome::Unverified{}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, NewPairingWithoutProofGoesLiveUnverified) {
  PhonePeer& phone = start(std::nullopt);
  ASSERT_TRUE(phone.read_hello());
  auto reply = phone.reply(SessionResult::Accepted);
  reply.nonce = "bm9uY2U=";
  reply.token = "fresh";
  reply.transport = "aead-v1";
  phone.send_reply(reply);
  auto live = wait_status<status::Live>();
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->verified);
  EXPECT_FALSE(live->encrypted);  // no token of its own to seal with
  auto r = reports();
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(std::get<SessionAccepted>(r[0]).token, "fresh");
  EXPECT_FALSE(std::get<SessionAccepted>(r[0]).verified);
}

TEST_F(SessionTest, NoReplyWithinSixSeconds) {
  mw::testing::ScopedClock clock;
  PhonePeer& phone = start(std::nullopt);
  ASSERT_TRUE(phone.read_hello());
  // Before the reply, Metadata is delivered and a Touch is dropped.
  phone.send(metadata_frame("Kitchen"));
  phone.send(touch_frame(proto::TouchPhase::Down));
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<event::Metadata>(*e));
  EXPECT_FALSE(outcome(50ms));
  clock.advance(6500ms);
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<outcome::NoReply>(*end));
  EXPECT_FALSE(next_event(20ms));  // the Touch never became an event
}

TEST_F(SessionTest, ApprovalThatArrivesLaterGoesLive) {
  PhonePeer& phone = start("tok");
  ASSERT_TRUE(phone.read_hello());
  auto first = phone.reply(SessionResult::Pending, "tok");
  first.transport = "aead-v1";
  phone.send_reply(first);
  ASSERT_TRUE(phone.reads_valid_proof("tok"));
  ASSERT_TRUE(wait_status<status::AwaitingApproval>());
  phone.send_raw(touch_frame(proto::TouchPhase::Down));  // dropped while waiting
  proto::FeatureStateSnapshot fs;
  fs.camera_on = true;
  phone.send_raw(encode_frame(FrameKind::FeatureState, mw::as_bytes(mw::json::to_string(fs))));
  // The second reply is not proved again; sealing follows the first reply.
  phone.send_reply(phone.reply(SessionResult::Accepted));
  phone.start_sealing("tok");
  auto live = wait_status<status::Live>();
  ASSERT_TRUE(live);
  EXPECT_TRUE(live->verified);
  EXPECT_TRUE(live->encrypted);
  auto e = next_event();
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<event::FeatureState>(*e));
  phone.send(metadata_frame("Kitchen"));
  e = next_event();
  ASSERT_TRUE(e);
  EXPECT_TRUE(std::holds_alternative<event::Metadata>(*e));
}

TEST_F(SessionTest, ApprovalNotGivenWithinTheLimitEnds) {
  mw::testing::ScopedClock clock;
  PhonePeer& phone = start(std::nullopt);
  ASSERT_TRUE(phone.read_hello());
  phone.send_reply(phone.reply(SessionResult::Pending));
  ASSERT_TRUE(wait_status<status::AwaitingApproval>());
  clock.advance(60s);
  EXPECT_FALSE(outcome(50ms));
  clock.advance(61s);
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<outcome::Ended>(*end));
}

struct SealingCase {
  const char* name;
  bool offer;
  const char* reply_transport;
};

class SessionSealing : public SessionTest, public ::testing::WithParamInterface<SealingCase> {};

// Stays in clear unless offered and agreed exactly; frames still flow, also with garbage
// between them.
TEST_P(SessionSealing, StaysInClear) {
  NetworkConfig config;
  config.offer_sealing = GetParam().offer;
  PhonePeer& phone = start("tok", config);
  auto hello = phone.read_hello();
  ASSERT_TRUE(hello);
  EXPECT_EQ(hello->transport.has_value(), GetParam().offer);
  auto reply = phone.reply(SessionResult::Accepted, "tok");
  reply.transport = GetParam().reply_transport;
  phone.send_reply(reply);
  ASSERT_TRUE(phone.reads_valid_proof("tok"));
  auto live = wait_status<status::Live>();
  ASSERT_TRUE(live);
  EXPECT_FALSE(live->encrypted);

  Bytes bytes = encode_frame(FrameKind::Sps, Bytes{7});
  const Bytes garbage(6, 0xFF);
  bytes.insert(bytes.end(), garbage.begin(), garbage.end());
  const Bytes second = encode_frame(FrameKind::Pps, Bytes{8});
  bytes.insert(bytes.end(), second.begin(), second.end());
  phone.send_raw(bytes);
  auto e1 = next_event(), e2 = next_event();
  ASSERT_TRUE(e1 && e2);
  EXPECT_EQ(std::get<event::Media>(*e1).kind, FrameKind::Sps);
  EXPECT_EQ(std::get<event::Media>(*e2).kind, FrameKind::Pps);
}

INSTANTIATE_TEST_SUITE_P(Transport, SessionSealing,
                         ::testing::Values(SealingCase{"CaseDiffers", true, "AEAD-v1"},
                                           SealingCase{"NotOffered", false, "aead-v1"}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(SessionTest, EndsAfterMoreThanEightSecondsWithoutPing) {
  mw::testing::ScopedClock clock;
  PhonePeer& phone = start(std::nullopt);
  ASSERT_TRUE(phone.read_hello());
  auto reply = phone.reply(SessionResult::Accepted);
  reply.token = "fresh";
  phone.send_reply(reply);
  ASSERT_TRUE(wait_status<status::Live>());
  // Video keeps coming, but no ping.
  phone.send(encode_frame(FrameKind::Video, Bytes{1}));
  ASSERT_TRUE(next_event());
  clock.advance(7s);
  ASSERT_TRUE(phone.read_kind(FrameKind::Ping));  // a tick has passed, the session goes on
  phone.send(encode_frame(FrameKind::Video, Bytes{1}));
  ASSERT_TRUE(next_event());
  EXPECT_FALSE(outcome(50ms));
  clock.advance(3s);
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<outcome::Ended>(*end));
  EXPECT_TRUE(phone.sees_end());
}

TEST_F(SessionTest, FramesQueuedDuringTheHandshakeGoOutAfterLive) {
  PhonePeer& phone = start(std::nullopt);
  frames_tx_.send(proto::encode_empty_frame(FrameKind::AppListRequest));
  ASSERT_TRUE(phone.read_hello());
  auto reply = phone.reply(SessionResult::Accepted);
  reply.token = "fresh";
  phone.send_reply(reply);
  EXPECT_TRUE(phone.read_kind(FrameKind::AppListRequest));
  frames_tx_.close();  // the supervisor let go: the session ends
  auto end = outcome();
  ASSERT_TRUE(end);
  EXPECT_TRUE(std::holds_alternative<outcome::Ended>(*end));
}

// A subscriber that falls behind makes the session stop reading instead of losing input or
// file data; TCP then holds the phone back. Only media may be dropped on the way.
TEST_F(SessionTest, FloodReachesASlowOrderedSubscriberWithoutLoss) {
  constexpr std::size_t kCapacity = 256;
  constexpr int kFrames = 100'000;  // keys and file chunks, alternating
  OrderedEventReceiver ordered = events_.subscribe_ordered(kCapacity);
  SessionTimings timings;
  timings.ping_silence = std::chrono::hours(1);  // this phone never pings
  PhonePeer& phone = start(std::nullopt, {}, timings);
  ASSERT_TRUE(phone.read_hello());
  auto reply = phone.reply(SessionResult::Accepted);
  reply.token = "fresh";
  phone.send_reply(reply);
  ASSERT_TRUE(wait_status<status::Live>());

  Bytes file;
  int media_sent = 0;
  std::thread sender([&] {
    std::mt19937 rng(7);
    Bytes batch;
    for (int i = 0; i < kFrames; ++i) {
      Bytes frame;
      if (i % 2 == 0) {
        proto::KeyEvent k;
        k.action = i % 4 == 0 ? proto::KeyAction::Down : proto::KeyAction::Up;
        k.keycode = 4;
        k.timestamp_micros = static_cast<std::uint64_t>(i);
        frame = encode_frame(FrameKind::Key, mw::as_bytes(mw::json::to_string(k)));
      } else {
        Bytes chunk(1 + rng() % 300);
        for (auto& b : chunk) b = static_cast<std::uint8_t>(rng());
        file.insert(file.end(), chunk.begin(), chunk.end());
        frame = encode_frame(FrameKind::FileChunk, chunk);
      }
      batch.insert(batch.end(), frame.begin(), frame.end());
      if (i % 16 == 0) {
        const Bytes video = encode_frame(FrameKind::Video, Bytes(200, 0x42));
        batch.insert(batch.end(), video.begin(), video.end());
        ++media_sent;
      }
      if (batch.size() >= 32768 || i + 1 == kFrames) {
        phone.send_raw(batch);
        batch.clear();
      }
    }
  });
  // Whatever happens below, the sender must not stay blocked in a write.
  struct Join {
    std::thread& t;
    PhonePeer& p;
    ~Join() {
      if (!t.joinable()) return;
      ::shutdown(p.socket().native_handle(), SHUT_RDWR);
      t.join();
    }
  } join{sender, phone};

  // The subscriber stalls first: its queue fills up and stays at the capacity, not beyond, and
  // nothing is lost while it does.
  const auto until = std::chrono::steady_clock::now() + 5s;
  while (ordered.size() < kCapacity && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(1ms);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(ordered.size(), kCapacity);

  std::vector<std::uint64_t> keys;
  Bytes received;
  std::size_t chunks = 0;
  int media = 0;
  std::size_t taken = 0;
  while (keys.size() + chunks < static_cast<std::size_t>(kFrames)) {
    auto e = ordered.recv_blocking(5s);
    ASSERT_TRUE(e) << keys.size() << " keys and " << chunks << " chunks so far";
    if (auto* k = std::get_if<event::Key>(&*e)) {
      keys.push_back(k->key.timestamp_micros);
    } else if (auto* c = std::get_if<event::FileChunk>(&*e)) {
      received.insert(received.end(), c->data.begin(), c->data.end());
      ++chunks;
    } else if (std::holds_alternative<event::Media>(*e)) {
      ++media;
    }
    // Stalls again now and then, so the reader is held back more than once.
    if (++taken % 20000 == 0) std::this_thread::sleep_for(20ms);
  }
  sender.join();

  ASSERT_EQ(keys.size(), static_cast<std::size_t>(kFrames / 2));
  for (std::size_t j = 0; j < keys.size(); ++j) ASSERT_EQ(keys[j], 2 * j) << "key " << j;
  EXPECT_EQ(chunks, static_cast<std::size_t>(kFrames / 2));
  EXPECT_TRUE(received == file) << received.size() << " of " << file.size() << " bytes";
  EXPECT_LE(media, media_sent);
  EXPECT_FALSE(ordered.try_recv().has_value());
}

// ---- the writer queue ----

TEST(OutboundQueue, DropsOrdinaryFramesWhenFullAndLetsScreenParametersWait) {
  boost::asio::io_context io;
  auto [tx, rx] = bounded_channel<Bytes>(kWriterQueueFrames);
  OutboundQueue queue(std::move(tx));
  const Bytes video = encode_frame(FrameKind::ScreenVideo, Bytes{1});
  ::testing::internal::CaptureStderr();
  auto fill = [&](int n) -> boost::asio::awaitable<void> {
    for (int i = 0; i < n; ++i) co_await queue.push(video);
  };
  auto f = boost::asio::co_spawn(io, fill(65), boost::asio::use_future);
  io.run();
  f.get();
  EXPECT_EQ(queue.dropped(), 1u);
  io.restart();
  f = boost::asio::co_spawn(io, fill(100), boost::asio::use_future);
  io.run();
  f.get();
  EXPECT_EQ(queue.dropped(), 101u);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr(
                       "[net] outbound queue full — dropped 1 frame(s); the phone is behind\n"));
  EXPECT_THAT(log, ::testing::HasSubstr("dropped 101 frame(s)"));
  EXPECT_THAT(log, ::testing::Not(::testing::HasSubstr("dropped 2 frame(s)")));

  // A ScreenSps frame waits for room instead of being dropped.
  io.restart();
  bool queued = false;
  const Bytes sps_frame = encode_frame(FrameKind::ScreenSps, Bytes{2});
  auto sps = [&]() -> boost::asio::awaitable<void> {
    Bytes frame = sps_frame;
    queued = co_await queue.push(std::move(frame));
  };
  boost::asio::co_spawn(io, sps(), boost::asio::detached);
  io.run_for(20ms);
  EXPECT_FALSE(queued);
  EXPECT_TRUE(rx.try_recv());
  io.restart();
  io.run_for(50ms);
  EXPECT_TRUE(queued);
  EXPECT_EQ(queue.dropped(), 101u);
  EXPECT_EQ(rx.size(), kWriterQueueFrames);
}

TEST(OutboundQueue, WaitingFrameEndsTheSessionWhenTheWriterIsGone) {
  boost::asio::io_context io;
  auto [tx, rx] = bounded_channel<Bytes>(kWriterQueueFrames);
  OutboundQueue queue(std::move(tx));
  rx.close();
  auto f = boost::asio::co_spawn(io, queue.push_waiting(proto::encode_ping_frame(1)),
                                 boost::asio::use_future);
  io.run();
  EXPECT_FALSE(f.get());
}

}  // namespace
}  // namespace mw::net
