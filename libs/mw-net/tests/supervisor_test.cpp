#include "mw/net/supervisor.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <stdexcept>
#include <thread>

#include <fmt/format.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "mw/base/files.hpp"
#include "mw/net/token.hpp"
#include "phone_peer.hpp"

namespace mw::net {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace proto = mw::protocol;
using boost::asio::ip::tcp;
using proto::FrameKind;
using proto::SessionResult;
using testing::PhonePeer;

// A phone on loopback: each accepted connection runs the script on its own thread.
class FakePhone {
 public:
  using Script = std::function<void(PhonePeer&)>;

  explicit FakePhone(Script script)
      : acceptor_(testing::loopback_acceptor(io_)), script_(std::move(script)) {
    thread_ = std::thread([this] {
      for (;;) {
        boost::system::error_code ec;
        tcp::socket s = acceptor_.accept(ec);
        if (ec || stop_) return;
        ++connections_;
        peers_.emplace_back([this, s = std::move(s)]() mutable {
          PhonePeer peer(std::move(s));
          script_(peer);
        });
      }
    });
  }
  ~FakePhone() {
    stop_ = true;
    tcp::socket poke(io_);
    boost::system::error_code ec;
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& p : peers_) p.join();
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }
  int connections() const { return connections_; }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  Script script_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  std::thread thread_;
  std::vector<std::thread> peers_;
};

// A listener whose accept queue is full, so that the kernel drops every further SYN: a
// connect to it neither completes nor fails, like a phone that has left the network.
class SilentListener {
 public:
  SilentListener() : acceptor_(io_) {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address_v4("127.0.0.1"), 0});
    acceptor_.listen(0);
    // A queue of length 0 is full with one connection in it.
    filler_.connect(acceptor_.local_endpoint());
    pollfd queued{acceptor_.native_handle(), POLLIN, 0};
    ::poll(&queued, 1, 5000);
  }
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_;
  tcp::socket filler_{io_};
};

std::uint16_t closed_loopback_port() {
  boost::asio::io_context io;
  return testing::loopback_acceptor(io).local_endpoint().port();
}

// Reads the hello and answers `result`; then stays until the PC closes.
FakePhone::Script answering(SessionResult result, std::string owner = "", std::string token = "") {
  return [=](PhonePeer& p) {
    if (!p.read_hello()) return;
    auto r = p.reply(result);
    if (!owner.empty()) r.owner_name = owner;
    if (!token.empty()) r.token = token;
    p.send_reply(r);
    p.sees_end(3s);
  };
}

class SupervisorTest : public ::testing::Test {
 protected:
  SupervisorTest() {
    std::string templ = (fs::temp_directory_path() / "mw-net-sup-XXXXXX").string();
    EXPECT_NE(::mkdtemp(templ.data()), nullptr);
    root_ = templ;
    ::setenv("MW_WIN_ROOT", (root_ / "win").c_str(), 1);
    for (int i = 0; i < 2; ++i) threads_.emplace_back([this] { io_.run(); });

    services_.browse = [this](const boost::asio::any_io_executor&, const std::string&)
        -> std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError> {
      auto [tx, rx] = unbounded_channel<BrowseEvent>();
      std::lock_guard lock(browse_mutex_);
      browse_tx_ = std::move(tx);
      return std::move(rx);
    };
    services_.connect_from_interface = [](std::string host, std::uint16_t port) {
      return connect_ordinary(std::move(host), port);
    };
    services_.connect_ordinary = services_.connect_from_interface;
    services_.probe_address = [](std::string, std::uint16_t)
        -> boost::asio::awaitable<std::optional<std::string>> { co_return std::nullopt; };
    services_.scan_subnet = services_.probe_address;
    services_.local_ipv4_texts = [] { return std::vector<std::string>{}; };
    services_.on_phone_hotspot = [] { return false; };
    services_.is_lan_address = [](std::string_view) { return true; };
  }
  ~SupervisorTest() override {
    handle_.reset();
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
    ::unsetenv("MW_WIN_ROOT");
    std::error_code ec;
    fs::remove_all(root_, ec);
  }

  fs::path store_path() const { return root_ / "tokens.json"; }

  void write_store(const TokenStoreData& data) {
    ASSERT_TRUE(write_file_atomic(store_path(), encode_token_store(data)).has_value());
  }
  std::optional<TokenStoreData> read_store() {
    auto text = read_file(store_path());
    if (!text) return std::nullopt;
    auto data = decode_token_store(*text);
    if (!data) return std::nullopt;
    return *data;
  }
  // Waits (real time) until the store on disk satisfies `pred`.
  bool store_becomes(const std::function<bool(const TokenStoreData&)>& pred) {
    for (int i = 0; i < 2000; ++i) {
      auto d = read_store();
      if (d && pred(*d)) return true;
      std::this_thread::sleep_for(1ms);
    }
    return false;
  }

  // With `events`, the supervisor publishes through the hub the test made (and subscribed to).
  NetworkHandle& start(std::optional<EventSender> events = std::nullopt) {
    NetworkConfig config;
    config.store_path = store_path();
    handle_.emplace(events ? start_network(io_.get_executor(), config, services_, *events)
                           : start_network(io_.get_executor(), config, services_));
    events_.emplace(subscribe_events(*handle_));
    return *handle_;
  }

  // Drains events into the record of statuses seen; waits (real time) until `pred` holds.
  bool until(const std::function<bool()>& pred, std::chrono::milliseconds wait = 5s) {
    const auto end = std::chrono::steady_clock::now() + wait;
    for (;;) {
      while (auto e = events_->try_recv()) {
        if (auto* s = std::get_if<event::Status>(&*e)) statuses_.push_back(s->status);
        if (auto* p = std::get_if<event::PhonesChanged>(&*e)) phone_lists_.push_back(p->phones);
      }
      if (pred()) return true;
      if (std::chrono::steady_clock::now() >= end) return false;
      std::this_thread::sleep_for(1ms);
    }
  }
  template <typename T>
  int count() const {
    int n = 0;
    for (const auto& s : statuses_) n += std::holds_alternative<T>(s);
    return n;
  }
  template <typename T>
  bool saw(const T& value) const {
    for (const auto& s : statuses_)
      if (s == ConnectionStatus(value)) return true;
    return false;
  }
  void settle() { until([] { return false; }, 100ms); }

  fs::path root_;
  boost::asio::io_context io_{2};
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> work_{
      io_.get_executor()};
  std::vector<std::thread> threads_;
  NetworkServices services_ = default_network_services();
  // Set on a runtime thread when the supervisor starts browsing, read by the test's thread.
  Sender<BrowseEvent> browse_sender() {
    std::lock_guard lock(browse_mutex_);
    return browse_tx_;
  }
  std::mutex browse_mutex_;
  Sender<BrowseEvent> browse_tx_;
  std::optional<NetworkHandle> handle_;
  std::optional<EventReceiver> events_;
  std::vector<ConnectionStatus> statuses_;
  std::vector<std::vector<DiscoveredPhone>> phone_lists_;
};

TEST_F(SupervisorTest, RetriesAFailedTargetOnceAfterThreeSecondsThenForgetsIt) {
  mw::testing::ScopedClock clock;
  const std::uint16_t closed_port = closed_loopback_port();
  connect_to(start(), "127.0.0.1", closed_port);
  ASSERT_TRUE(until([&] { return count<status::Offline>() == 1; }));
  EXPECT_TRUE(saw(status::Connecting{"iPhone (127.0.0.1)"}));
  EXPECT_TRUE(saw(status::Offline{"Could not reach the iPhone"}));
  EXPECT_EQ(count<status::Connecting>(), 1);
  clock.advance(3s);
  ASSERT_TRUE(until([&] { return count<status::Offline>() == 2; }));
  EXPECT_EQ(count<status::Connecting>(), 2);
  clock.advance(3s);
  settle();
  clock.advance(10s);
  settle();
  EXPECT_EQ(count<status::Connecting>(), 2);
}

// Between events the supervisor waits in select(). When its runtime is destroyed without anyone
// telling it to end, it goes with it, and the handle's commands find nobody.
TEST_F(SupervisorTest, IsFreedWithItsRuntimeWhileWaiting) {
  NetworkConfig config;
  config.store_path = store_path();
  std::optional<NetworkHandle> handle;
  {
    boost::asio::io_context io;
    handle.emplace(start_network(io.get_executor(), config, services_));
    for (int i = 0; i < 1000 && !handle->diagnostics.has_changed(); ++i) io.poll_one();
    ASSERT_TRUE(handle->diagnostics.has_changed()) << "the supervisor never came to wait";
    io.poll();
    ASSERT_FALSE(handle->commands.is_closed());
  }
  EXPECT_TRUE(handle->commands.is_closed());
}

// One limit of 8 seconds covers the interface-bound connect and the fallback together. The
// target is a silent listener; the bound connect is refused or waits on it.
struct DialLimitCase {
  const char* name;
  bool bound_refused;  // else the bound connect waits on the silent listener
  bool falls_back;
};

class DialLimitTest : public SupervisorTest, public ::testing::WithParamInterface<DialLimitCase> {};

TEST_P(DialLimitTest, EndsAtEightSecondsBeforeAStreamExists) {
  const auto& c = GetParam();
  mw::testing::ScopedClock clock;
  SilentListener silent;
  const std::uint16_t refused = closed_loopback_port();
  std::atomic<int> bound{0}, fallbacks{0};
  services_.connect_from_interface = [&](std::string host, std::uint16_t port) {
    ++bound;
    return connect_ordinary(std::move(host), c.bound_refused ? refused : port);
  };
  services_.connect_ordinary = [&](std::string host, std::uint16_t port) {
    ++fallbacks;
    return connect_ordinary(std::move(host), port);
  };
  ::testing::internal::CaptureStderr();
  connect_to(start(), "127.0.0.1", silent.port());
  // The limit is armed before the bound connect starts.
  ASSERT_TRUE(until([&] { return bound == 1 && fallbacks == (c.falls_back ? 1 : 0); }));
  // (Real time runs on beside the jumps: a second of margin.)
  clock.advance(7s);
  settle();
  EXPECT_EQ(count<status::Offline>(), 0);
  clock.advance(1s);
  ASSERT_TRUE(until([&] { return count<status::Offline>() == 1; }));
  EXPECT_TRUE(saw(status::Offline{"Could not reach the iPhone"}));
  EXPECT_EQ(fallbacks, c.falls_back ? 1 : 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  const std::string line = fmt::format(
      "[net] could not dial 127.0.0.1:{} (Connection refused) — falling back to the default route\n",
      silent.port());
  EXPECT_EQ(log, c.falls_back ? line : "");
}

INSTANTIATE_TEST_SUITE_P(
    Dial, DialLimitTest,
    ::testing::Values(
        // The phone never answers: the bound attempt is still waiting when the limit runs out.
        DialLimitCase{"BoundStillWaiting", false, false},
        // Refused at once: the fallback gets what is left of the same limit.
        DialLimitCase{"BoundRefusedFallbackWaiting", true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SupervisorTest, BusyShowsInUseAndDialsAgainAfterSixtySeconds) {
  mw::testing::ScopedClock clock;
  FakePhone phone(answering(SessionResult::Busy, "Lab PC"));
  connect_to(start(), "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return saw(status::InUse{"Lab PC"}); }));
  clock.advance(59s);
  settle();
  EXPECT_EQ(phone.connections(), 1);
  clock.advance(2s);
  EXPECT_TRUE(until([&] { return phone.connections() == 2; }));
}

TEST_F(SupervisorTest, DeniedStopsDiallingUntilReconnectAndPreAcceptNamesAreNotFiled) {
  mw::testing::ScopedClock clock;
  FakePhone phone([](PhonePeer& p) {
    if (!p.read_hello()) return;
    proto::StreamMetadata m;
    m.device_name = "Impostor";
    p.send_raw(proto::encode_frame(FrameKind::Metadata, mw::as_bytes(mw::json::to_string(m))));
    p.send_reply(p.reply(SessionResult::Denied));
    p.sees_end(3s);
  });
  auto& handle = start();
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return saw(status::Offline{"The iPhone denied the connection"}); }));
  clock.advance(61s);
  settle();
  EXPECT_EQ(phone.connections(), 1);
  auto store = read_store();
  ASSERT_TRUE(store);
  EXPECT_TRUE(store->phones_by_ip.empty());
  EXPECT_TRUE(store->tokens.empty());
  reconnect(handle);
  EXPECT_TRUE(until([&] { return phone.connections() == 2; }));
}

TEST_F(SupervisorTest, LiveSessionFilesPairingForwardsFramesAndFollowsDisconnect) {
  FakePhone phone([](PhonePeer& p) {
    if (!p.read_hello()) return;
    auto r = p.reply(SessionResult::Accepted);
    r.token = "fresh";
    p.send_reply(r);
    auto cam = p.read_kind(FrameKind::CameraCommand);
    auto fwd = p.read_kind(FrameKind::RequestKeyframe);
    if (!cam || !fwd) return;
    auto c = mw::json::from_string<proto::CameraCommand>(mw::as_text(cam->payload));
    if (!c || c->position != proto::CameraPosition::Front) return;
    proto::StreamMetadata m;
    m.device_name = "  Kitchen ";
    p.send(proto::encode_frame(FrameKind::Metadata, mw::as_bytes(mw::json::to_string(m))));
    p.sees_end(5s);
  });
  auto& handle = start();
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return count<status::Live>() > 0; }));
  EXPECT_TRUE(store_becomes([&](const TokenStoreData& d) {
    return d.last_phone_host == "127.0.0.1" && d.last_phone_port == phone.port();
  }));
  switch_camera(handle);
  send_to_phone(handle, proto::encode_empty_frame(FrameKind::RequestKeyframe));
  // The phone's own name takes over the pairing once the session is accepted.
  EXPECT_TRUE(store_becomes([](const TokenStoreData& d) {
    return d.tokens.size() == 1 && d.tokens.contains("Kitchen") &&
           d.phones_by_ip.contains("127.0.0.1") && d.phones_by_ip.at("127.0.0.1") == "Kitchen";
  }));
  EXPECT_TRUE(until([&] {
    return handle.diagnostics.get().address == "127.0.0.1:" + std::to_string(phone.port());
  }));

  disconnect(handle);
  ASSERT_TRUE(until([&] { return std::holds_alternative<status::Looking>(statuses_.back()); }));
  settle();
  EXPECT_TRUE(std::holds_alternative<status::Looking>(handle.status.get()));
  EXPECT_EQ(count<status::Offline>(), 0);
  EXPECT_EQ(phone.connections(), 1);
}

TEST_F(SupervisorTest, AVerifiedReplyWithoutATokenStillFilesThePhonesName) {
  // The PC holds the token under the address label; the phone proves it, names itself before
  // its reply, and sends no token back (it has nothing new to give).
  TokenStoreData data;
  data.tokens = {{"iPhone (127.0.0.1)", "tok"}};
  write_store(data);
  FakePhone phone([](PhonePeer& p) {
    if (!p.read_hello()) return;
    proto::StreamMetadata m;
    m.device_name = "Kitchen";
    p.send(proto::encode_frame(FrameKind::Metadata, mw::as_bytes(mw::json::to_string(m))));
    p.send_reply(p.reply(SessionResult::Accepted, "tok"));
    if (!p.reads_valid_proof("tok")) return;
    p.sees_end(5s);
  });
  auto& handle = start();
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return saw(status::Live{"iPhone (127.0.0.1)", 0, true, false}); }));
  EXPECT_TRUE(store_becomes([](const TokenStoreData& d) {
    return d.tokens == std::map<std::string, std::string>{{"Kitchen", "tok"}} &&
           d.phones_by_ip.contains("127.0.0.1") && d.phones_by_ip.at("127.0.0.1") == "Kitchen";
  }));
  disconnect(handle);
}

TEST_F(SupervisorTest, ForgetPhoneDropsItsTokenAndAddresses) {
  TokenStoreData data;
  data.tokens = {{"Kitchen", "t1"}, {"Den", "t2"}};
  data.phones_by_ip = {{"10.0.0.9", "Kitchen"}};
  write_store(data);
  forget_phone(start(), "Kitchen");
  EXPECT_TRUE(store_becomes([](const TokenStoreData& d) {
    return !d.tokens.contains("Kitchen") && d.tokens.contains("Den") && d.phones_by_ip.empty();
  }));
}

TEST_F(SupervisorTest, DialsADiscoveredPhoneWithItsStoredToken) {
  std::atomic<bool> got_token{false};
  FakePhone phone([&](PhonePeer& p) {
    auto hello = p.read_hello();
    got_token = hello && hello->token == "t2";
  });
  TokenStoreData data;
  data.tokens = {{"Den", "t2"}};
  write_store(data);
  start();
  const DiscoveredPhone den{"Den._myrtlewave._tcp.local.", "Den", "127.0.0.1", phone.port()};
  // The browse sender exists once the supervisor has started.
  ASSERT_TRUE(until([&] { return !browse_sender().is_closed(); }));
  browse_sender().send(BrowseFound{den});
  ASSERT_TRUE(until([&] { return saw(status::Connecting{"Den"}); }));
  EXPECT_TRUE(until([&] { return got_token.load(); }));
  browse_sender().send(BrowseLost{den.service_name});
  EXPECT_TRUE(until([&] { return !phone_lists_.empty() && phone_lists_.back().empty(); }));
}

TEST_F(SupervisorTest, FirstSweepDialsTheStoredAddressThatAnswers) {
  FakePhone phone([](PhonePeer& p) {
    p.read_hello();
  });
  services_.probe_address = [](std::string host, std::uint16_t)
      -> boost::asio::awaitable<std::optional<std::string>> { co_return host; };
  TokenStoreData data;
  data.last_phone_host = "127.0.0.1";
  data.last_phone_port = phone.port();
  write_store(data);
  start();
  EXPECT_TRUE(until([&] { return saw(status::Connecting{"iPhone (127.0.0.1)"}); }));
  EXPECT_TRUE(until([&] { return phone.connections() == 1; }));
}

TEST_F(SupervisorTest, AFailingBrowseIsRetriedOnlyEveryTenSeconds) {
  mw::testing::ScopedClock clock;
  std::atomic<int> attempts{0};
  services_.browse = [&](const boost::asio::any_io_executor&, const std::string&)
      -> std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError> {
    ++attempts;
    return std::unexpected(discovery::DiscoveryError::other("no responder"));
  };
  start();
  ASSERT_TRUE(until([&] { return attempts == 1; }));
  settle();
  EXPECT_EQ(attempts, 1);
  // Half-second steps: every tick and every timer gets its turn.
  for (int step = 1; step <= 70; ++step) {
    clock.advance(500ms);
    until([] { return false; }, 5ms);
    EXPECT_LE(attempts, 1 + step / 20) << "after " << step * 500 << " ms";
  }
  EXPECT_GE(attempts, 3);
  EXPECT_FALSE(handle_->diagnostics.get().browsing);
}

// A connection the phone opened, handed to the supervisor as the knock listener does.
struct Knock {
  PhonePeer phone;
  command::AdoptSession adopt;
};
Knock knock(boost::asio::io_context& io, const std::string& phone_id, const std::string& name) {
  auto acceptor = testing::loopback_acceptor(io);
  tcp::socket pc(io);
  pc.connect(acceptor.local_endpoint());
  proto::PhoneHello hello;
  hello.phone_id = phone_id;
  hello.phone_name = name;
  return Knock{PhonePeer(acceptor.accept()), command::AdoptSession{std::move(pc), hello}};
}

TEST_F(SupervisorTest, StreamingPhoneFollowsTheAdoptedSession) {
  auto& handle = start();
  auto first = knock(io_, "phone-1", "Kitchen");
  send_command(handle, std::move(first.adopt));
  ASSERT_TRUE(first.phone.read_hello());
  auto r = first.phone.reply(SessionResult::Accepted);
  r.token = "tok-1";
  first.phone.send_reply(r);
  ASSERT_TRUE(until([&] { return saw(status::Live{"Kitchen", 0, false, false}); }));
  EXPECT_EQ(streaming_phone(handle), "phone-1");
  EXPECT_TRUE(store_becomes([](const TokenStoreData& d) {
    return d.tokens_by_phone_id.contains("phone-1") && d.tokens_by_phone_id.at("phone-1") == "tok-1";
  }));

  // A new adoption names its own phone at once, before its own session is accepted.
  auto second = knock(io_, "phone-2", "Den");
  send_command(handle, std::move(second.adopt));
  ASSERT_TRUE(second.phone.read_hello());
  EXPECT_EQ(streaming_phone(handle), "phone-2");
  EXPECT_TRUE(first.phone.sees_end(3s));  // the older session was ended
  r.token = "tok-2";
  second.phone.send_reply(r);
  ASSERT_TRUE(until([&] { return saw(status::Live{"Den", 0, false, false}); }));
  EXPECT_EQ(streaming_phone(handle), "phone-2");

  // The session ending empties it.
  second.phone.socket().close();
  EXPECT_TRUE(until([&] { return !streaming_phone(handle); }));

  // So does Disconnect.
  auto third = knock(io_, "phone-3", "Hall");
  send_command(handle, std::move(third.adopt));
  ASSERT_TRUE(third.phone.read_hello());
  r.token = "tok-3";
  third.phone.send_reply(r);
  ASSERT_TRUE(until([&] { return saw(status::Live{"Hall", 0, false, false}); }));
  EXPECT_EQ(streaming_phone(handle), "phone-3");
  disconnect(handle);
  EXPECT_TRUE(until([&] { return !streaming_phone(handle); }));
}

// The knock listener tells a second phone that the PC is busy when the status is Live and the
// cell names another phone: no moment may show Live with the cell still empty.
TEST_F(SupervisorTest, AnAdoptedPhoneIsStreamingBeforeItsSessionCanShowLive) {
  auto& handle = start();
  auto first = knock(io_, "phone-1", "Kitchen");
  send_command(handle, std::move(first.adopt));
  // The session runs and has had no reply, so it cannot have shown Live yet.
  ASSERT_TRUE(first.phone.read_hello());
  EXPECT_EQ(streaming_phone(handle), "phone-1");
  auto r = first.phone.reply(SessionResult::Accepted);
  r.token = "tok-1";
  first.phone.send_reply(r);
  ASSERT_TRUE(until([&] { return count<status::Live>() > 0; }));
  EXPECT_EQ(streaming_phone(handle), "phone-1");  // acceptance leaves it

  // A dial supersedes the adopted session, whose end is then never read: the cell is emptied
  // by the dial itself.
  FakePhone phone(answering(SessionResult::Accepted, "", "tok"));
  connect_to(handle, "127.0.0.1", phone.port());
  EXPECT_TRUE(first.phone.sees_end(3s));
  ASSERT_TRUE(until([&] { return count<status::Live>() > 1; }));
  EXPECT_FALSE(streaming_phone(handle));
  disconnect(handle);
}

TEST_F(SupervisorTest, DialledSessionsNeverFillTheStreamingPhone) {
  FakePhone phone(answering(SessionResult::Accepted, "", "tok"));
  auto& handle = start();
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return count<status::Live>() > 0; }));
  settle();
  EXPECT_FALSE(streaming_phone(handle));
  disconnect(handle);  // lets the phone go at once
}

// Small frames must not wait for the acknowledgement of the previous one: every session
// socket, dialled or adopted, has Nagle's algorithm off.
TEST_F(SupervisorTest, SessionSocketsSendEachFrameAtOnce) {
  auto sends_at_once = [](int fd) {
    int on = 0;
    socklen_t size = sizeof on;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size) == 0 && on != 0;
  };
  std::atomic<int> dialled_copy{-1};  // a second descriptor on the dialled socket
  services_.connect_from_interface = [&](std::string host, std::uint16_t port)
      -> boost::asio::awaitable<ConnectResult> {
    auto socket = co_await connect_ordinary(std::move(host), port);
    if (socket) dialled_copy = ::dup(socket->native_handle());
    co_return socket;
  };
  FakePhone phone(answering(SessionResult::Accepted, "", "tok"));
  auto& handle = start();
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return count<status::Live>() > 0; }));
  ASSERT_GE(dialled_copy.load(), 0);
  EXPECT_TRUE(sends_at_once(dialled_copy)) << "dialled";
  ::close(dialled_copy);

  auto adopted = knock(io_, "phone-1", "Kitchen");
  const int adopted_copy = ::dup(adopted.adopt.connection.native_handle());
  EXPECT_FALSE(sends_at_once(adopted_copy));  // as the knock listener hands it over
  send_command(handle, std::move(adopted.adopt));
  ASSERT_TRUE(adopted.phone.read_hello());
  EXPECT_TRUE(sends_at_once(adopted_copy)) << "adopted";
  ::close(adopted_copy);
  disconnect(handle);
}

TEST_F(SupervisorTest, ConnectToTakesOverFromALiveSession) {
  std::atomic<bool> first_ended{false};
  FakePhone first([&](PhonePeer& p) {
    if (!p.read_hello()) return;
    auto r = p.reply(SessionResult::Accepted);
    r.token = "tok-1";
    p.send_reply(r);
    first_ended = p.sees_end(3s);
  });
  // The same phone on another port: it proves the token the PC now holds.
  FakePhone second([](PhonePeer& p) {
    if (!p.read_hello()) return;
    auto r = p.reply(SessionResult::Accepted, "tok-1");
    r.token = "tok-1";
    p.send_reply(r);
    p.sees_end(3s);
  });
  auto& handle = start();
  connect_to(handle, "127.0.0.1", first.port());
  ASSERT_TRUE(until([&] { return count<status::Live>() == 1; }));
  connect_to(handle, "127.0.0.1", second.port());
  ASSERT_TRUE(until([&] { return count<status::Live>() == 2; }));
  EXPECT_TRUE(until([&] { return first_ended.load(); }));
  settle();
  // The replaced session's end is never reported: no Offline, no retry of the first phone.
  EXPECT_EQ(count<status::Offline>(), 0);
  EXPECT_TRUE(std::holds_alternative<status::Live>(handle.status.get()));
  EXPECT_EQ(first.connections(), 1);
  EXPECT_EQ(handle.diagnostics.get().address, "127.0.0.1:" + std::to_string(second.port()));
  disconnect(handle);
}

// A dial task that throws still reports its end: the supervisor shows it, logs what was thrown
// (escaped) and dials again after the usual pause. The hub is the test's, subscribed before the
// start, so every status arrives, in order.
TEST_F(SupervisorTest, ASessionTaskThatThrowsStillEndsAndIsDialledAgain) {
  mw::testing::ScopedClock clock;
  FakePhone phone(answering(SessionResult::Accepted, "", "tok"));
  std::atomic<int> dials{0};
  services_.connect_from_interface = [&](std::string host, std::uint16_t port) {
    if (dials++ == 0) throw std::runtime_error("no sockets left\n[net] forged line");
    return connect_ordinary(std::move(host), port);
  };
  EventSender events = new_event_sender();
  OrderedEventReceiver ordered = events.subscribe_ordered();
  ::testing::internal::CaptureStderr();
  auto& handle = start(events);
  connect_to(handle, "127.0.0.1", phone.port());
  ASSERT_TRUE(until([&] { return saw(status::Offline{"Could not reach the iPhone"}); }));
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, ::testing::HasSubstr("no sockets left\\x0A[net] forged line"));
  EXPECT_EQ(phone.connections(), 0);

  clock.advance(3s);
  ASSERT_TRUE(until([&] { return count<status::Live>() > 0; }));
  EXPECT_EQ(phone.connections(), 1);
  EXPECT_EQ(dials, 2);

  std::vector<std::size_t> kinds;
  while (auto e = ordered.try_recv())
    if (auto* s = std::get_if<event::Status>(&*e)) kinds.push_back(s->status.index());
  using S = ConnectionStatus;
  const auto index = [](S s) { return s.index(); };
  EXPECT_EQ(kinds, (std::vector<std::size_t>{
                       index(status::Connecting{}), index(status::Offline{}),
                       index(status::Connecting{}), index(status::Handshaking{}),
                       index(status::Live{})}));
  disconnect(handle);
}

// The failure handler runs inside the supervisor's task, while its status is still open; the
// status closes after it.
TEST_F(SupervisorTest, ASupervisorThatThrowsReportsItBeforeItsStatusCloses) {
  mw::testing::ScopedClock clock;
  std::atomic<bool> armed{false};
  services_.on_phone_hotspot = [&] {
    if (armed) throw std::runtime_error("adapter list unreadable");
    return false;
  };
  std::mutex mutex;
  std::optional<StatusReceiver> status_rx;
  int failures = 0;
  std::string what;
  bool open_in_handler = false;
  services_.on_task_failure = [&](std::exception_ptr failure) {
    std::lock_guard lock(mutex);
    ++failures;
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      what = e.what();
    }
    auto r = status_rx->select_poll();
    open_in_handler = r || r.error() != RecvStatus::Closed;
  };
  {
    auto& handle = start();
    std::lock_guard lock(mutex);
    status_rx = handle.status;
  }
  armed = true;
  clock.advance(5s);  // the next probe sweep asks whether this is a phone's hotspot
  ASSERT_TRUE(until([&] {
    std::lock_guard lock(mutex);
    return failures == 1;
  }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(what, "adapter list unreadable");
  EXPECT_TRUE(open_in_handler);
  bool closed = false;
  for (int i = 0; i < 5000 && !closed; ++i) {
    auto r = status_rx->select_poll();
    closed = !r && r.error() == RecvStatus::Closed;
    if (!closed) std::this_thread::sleep_for(1ms);
  }
  EXPECT_TRUE(closed);
}

// Without a handler of the program's, a failed supervisor is logged and fatal, whether the
// services came from default_network_services or left the handler empty.
TEST(SupervisorDeathTest, WithoutAHandlerAFailureIsLoggedAndFatal) {
  const auto run_failing = [](bool clear_handler) {
    boost::asio::io_context io;
    NetworkServices services = default_network_services();
    services.browse = [](const boost::asio::any_io_executor&, const std::string&)
        -> std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError> {
      throw std::runtime_error("browse exploded");
    };
    if (clear_handler) services.on_task_failure = nullptr;
    auto handle = start_network(io.get_executor(), NetworkConfig{}, std::move(services));
    io.run_for(5s);
  };
  EXPECT_DEATH(run_failing(false), "the connection supervisor failed: browse exploded");
  EXPECT_DEATH(run_failing(true), "the connection supervisor failed: browse exploded");
}

// ---- dialling without a command ---------------------------------------------------------------

struct Listed {
  const char* name;
  bool token = false;
  bool phone_initiated = false;
};

// Which of `listed` (in list order) would be dialled; "" for none.
std::string chosen(const std::vector<Listed>& listed) {
  TokenStore store;
  std::vector<DiscoveredPhone> phones;
  for (const auto& l : listed) {
    phones.push_back({fmt::format("{}._myrtlewave._tcp.local.", l.name), l.name, "192.168.1.20", 8765});
    if (l.token) store.data.tokens[l.name] = "tok";
    if (l.phone_initiated) {
      store.data.phone_id_by_name[l.name] = fmt::format("id-{}", l.name);
      store.data.phone_initiated.push_back(fmt::format("id-{}", l.name));
    }
  }
  const DiscoveredPhone* p = phone_to_dial(phones, store);
  return p ? p->name : "";
}

TEST(PhoneToDial, APhoneHoldingATokenIsPreferredWhereverItIsListed) {
  const struct {
    std::vector<Listed> listed;
    std::string want;
  } cases[] = {
      {{{"Kitchen"}, {"Den", true}}, "Den"},
      {{{"Kitchen"}, {"Den", true}, {"Hall", true}}, "Den"},
      {{{"Kitchen", true}, {"Den"}}, "Kitchen"},
      {{{"Kitchen"}, {"Den"}}, "Kitchen"},
      {{}, ""},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.listed), c.want) << c.want;
}

TEST(PhoneToDial, PhonesThatOpenTheirOwnSessionsAreNeverChosen) {
  const struct {
    std::vector<Listed> listed;
    std::string want;
  } cases[] = {
      {{{"Kitchen", true, true}}, ""},
      {{{"Kitchen", false, true}}, ""},
      {{{"Kitchen", true, true}, {"Den"}}, "Den"},
      {{{"Kitchen", true, true}, {"Den"}, {"Hall", true}}, "Hall"},
      // The same phone seen again under a numbered label is still that phone.
      {{{"Kitchen", false, true}, {"Kitchen (2)"}, {"Den"}}, "Den"},
  };
  for (const auto& c : cases) EXPECT_EQ(chosen(c.listed), c.want) << c.want;
}

// Every sweep without a phone adds a miss; the local subnets are scanned again only once the
// pause for the current number of misses has passed.
struct PacingCase {
  const char* name;
  std::chrono::seconds tick;
  int sweeps;
  std::vector<int> scanning_sweeps;
};

class SweepPacingTest : public SupervisorTest, public ::testing::WithParamInterface<PacingCase> {};

TEST_P(SweepPacingTest, ScansFollowTheGrowingPause) {
  const auto& c = GetParam();
  mw::testing::ScopedClock clock;
  std::atomic<int> scans{0};
  services_.timings.tick = c.tick;
  services_.local_ipv4_texts = [] { return std::vector<std::string>{"192.168.1.7", "169.254.3.4"}; };
  services_.scan_subnet = [&](std::string network, std::uint16_t)
      -> boost::asio::awaitable<std::optional<std::string>> {
    EXPECT_EQ(network, "192.168.1.7");
    ++scans;
    co_return std::nullopt;
  };
  auto& handle = start();
  std::vector<int> scanning;
  for (int sweep = 0; sweep < c.sweeps; ++sweep) {
    const int before = scans;
    ASSERT_TRUE(until([&] { return handle.diagnostics.get().misses == std::uint32_t(sweep + 1); }))
        << "sweep " << sweep;
    if (scans > before) scanning.push_back(sweep);
    clock.advance(c.tick);
  }
  EXPECT_EQ(scanning, c.scanning_sweeps);
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, SweepPacingTest,
    ::testing::Values(
        // 60 s and 60 s pass at once; then 180 s, and 900 s from the twelfth miss on.
        PacingCase{"EveryMinute", 60s, 34, {0, 1, 2, 17, 32}},
        // Pauses of 30, 60, 180, 300, 480 (8 misses) and 900 s.
        PacingCase{"EveryTwoHundredSeconds", 200s, 19, {0, 1, 2, 3, 5, 8, 13, 18}}),
    [](const auto& info) { return std::string(info.param.name); });

// The probes of each sweep: the stored address when it is a LAN address, then the gateway of a
// phone's personal hotspot when the PC is on one; an answer from the gateway is dialled.
struct HotspotCase {
  const char* name;
  std::optional<std::string> stored;
  bool on_hotspot;
  std::vector<std::string> probes;
};

class HotspotSweepTest : public SupervisorTest, public ::testing::WithParamInterface<HotspotCase> {};

TEST_P(HotspotSweepTest, ProbesTheGatewayOnEverySweep) {
  const auto& c = GetParam();
  mw::testing::ScopedClock clock;
  std::mutex mutex;
  std::vector<std::string> probes, dials;
  std::atomic<bool> gateway_answers{false};
  services_.is_lan_address = [](std::string_view host) { return host.starts_with("192.168."); };
  services_.on_phone_hotspot = [&] { return c.on_hotspot; };
  services_.probe_address = [&](std::string host, std::uint16_t port)
      -> boost::asio::awaitable<std::optional<std::string>> {
    std::lock_guard lock(mutex);
    probes.push_back(fmt::format("{}:{}", host, port));
    if (gateway_answers && host == "172.20.10.1") co_return host;
    co_return std::nullopt;
  };
  // Nothing is dialled for real: the gateway is no loopback address.
  services_.connect_from_interface = [&](std::string host, std::uint16_t port)
      -> boost::asio::awaitable<ConnectResult> {
    std::lock_guard lock(mutex);
    dials.push_back(fmt::format("{}:{}", host, port));
    co_return std::unexpected(std::make_error_code(std::errc::connection_refused));
  };
  services_.connect_ordinary = [](std::string, std::uint16_t) -> boost::asio::awaitable<ConnectResult> {
    co_return std::unexpected(std::make_error_code(std::errc::connection_refused));
  };
  if (c.stored) {
    TokenStoreData data;
    data.last_phone_host = c.stored;
    data.last_phone_port = 9000;
    write_store(data);
  }
  ::testing::internal::CaptureStderr();
  auto& handle = start();
  for (std::uint32_t sweep = 1; sweep <= 2; ++sweep) {
    if (sweep > 1) clock.advance(5s);
    ASSERT_TRUE(until([&] { return handle.diagnostics.get().misses == sweep; }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(probes, c.probes) << "sweep " << sweep;
    probes.clear();
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  if (c.stored && !c.stored->starts_with("192.168.")) {
    const std::string line =
        fmt::format("[net] ignoring the stored address {} — not a LAN address\n", *c.stored);
    EXPECT_EQ(log, line + line);  // once on each sweep
  }
  if (!c.on_hotspot) return;

  gateway_answers = true;
  clock.advance(5s);
  ASSERT_TRUE(until([&] { return saw(status::Connecting{"iPhone (172.20.10.1)"}); }));
  EXPECT_TRUE(until([&] { return handle.diagnostics.get().misses == 0; }));
  std::lock_guard lock(mutex);
  EXPECT_EQ(dials, (std::vector<std::string>{fmt::format("172.20.10.1:{}", c.stored ? 9000 : 8765)}));
}

INSTANTIATE_TEST_SUITE_P(
    Sweeps, HotspotSweepTest,
    ::testing::Values(
        HotspotCase{"GatewayOnly", std::nullopt, true, {"172.20.10.1:8765"}},
        HotspotCase{"StoredAddressFirst", "192.168.1.20", true, {"192.168.1.20:9000", "172.20.10.1:9000"}},
        HotspotCase{"StoredNameIgnored", "my-phone.local", true, {"172.20.10.1:9000"}},
        HotspotCase{"NotOnAHotspot", "192.168.1.20", false, {"192.168.1.20:9000"}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(ScanAddresses, SkipsUnusableRangesAndKeepsOthers) {
  const std::vector<std::string> in = {"100.100.1.2", "169.254.3.4", "198.19.0.5", "0.0.0.0",
                                       "192.168.1.7", "10.0.0.3",    "100.63.0.1", "fe80::1"};
  EXPECT_EQ(filter_scan_addresses(in),
            (std::vector<std::string>{"192.168.1.7", "10.0.0.3", "100.63.0.1", "fe80::1"}));
  EXPECT_EQ(scan_interval_seconds(0), 15u);
  EXPECT_EQ(scan_interval_seconds(3), 180u);
  EXPECT_EQ(scan_interval_seconds(7), 420u);
  EXPECT_EQ(scan_interval_seconds(12), 900u);
}

}  // namespace
}  // namespace mw::net
