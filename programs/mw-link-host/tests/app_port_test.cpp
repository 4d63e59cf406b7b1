// The app port against a client socket on loopback: the wait for the first frame (secret, line
// cap, lines before the frame) and the session that owns the connection afterwards.
#include "mw/link/app_port.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>

#include "mw/link/settings.hpp"

namespace mw::link {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

// A key picture (65 88) with SPS 67 42 e0 1f and PPS 68 ce, at 77 µs.
constexpr std::string_view kKeyFrameLine =
    R"({"avcc":"AAAAAmWI","sps":"Z0LgHw==","pps":"aM4=","timestampMicros":77})"
    "\n";
constexpr std::string_view kAppsLine = R"({"apps":[{"id":"a","name":"A","active":true}]})"
                                       "\n";

class AppPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto listener = bind_app_listener(io_.get_executor(), 0);
    ASSERT_TRUE(listener);
    listener_.emplace(std::move(*listener));
  }

  void start(std::optional<std::string> secret, std::size_t max_line = kMaxAppLineBytes) {
    asio::co_spawn(
        io_,
        [this, secret, max_line]() -> asio::awaitable<void> {
          first_ = co_await wait_for_first_frame(*listener_, frames_tx_, console_, secret, max_line);
        },
        asio::detached);
  }
  // The kernel completes the handshake from the backlog, so a blocking connect is fine here.
  tcp::socket connect() {
    tcp::socket s(io_);
    s.connect(listener_->local_endpoint());
    return s;
  }
  static void send(tcp::socket& s, std::string_view text) { asio::write(s, asio::buffer(text)); }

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
  bool saw_err(std::string_view line) {
    return drive([&] {
      auto lines = console_.err_lines();
      return std::find(lines.begin(), lines.end(), line) != lines.end();
    });
  }
  // Everything the peer wrote until it closed, or what came within the bound.
  std::string read_all(tcp::socket& s, std::size_t at_least) {
    std::string got;
    drive([&] {
      boost::system::error_code ec;
      while (s.available(ec) > 0) {
        char buf[256];
        got.append(buf, s.read_some(asio::buffer(buf), ec));
      }
      return got.size() >= at_least;
    });
    return got;
  }
  bool closed_by_peer(tcp::socket& s) {
    return drive([&] {
      boost::system::error_code ec;
      s.non_blocking(true);
      char c;
      s.read_some(asio::buffer(&c, 1), ec);
      return ec == asio::error::eof || ec == asio::error::connection_reset;
    });
  }

  // The app's first frame accepted, and the session started on its connection with a bare room.
  void start_session() {
    start(std::nullopt);
    app_.emplace(connect());
    send(*app_, kKeyFrameLine);
    ASSERT_TRUE(drive([&] { return first_.has_value(); }));
    ASSERT_TRUE(*first_);
    room_ = std::make_shared<RoomState>(console_, AdaptSettings{});
    room_->executor = io_.get_executor();
    room_->key_requests = mw::broadcast_channel<Unit>(8);
    auto [lines_tx, lines_rx] = mw::unbounded_channel<std::string>();
    room_->app_lines = lines_tx;
    auto [ended_tx, ended_rx] = mw::bounded_channel<Unit>(1);
    ended_ = std::move(ended_rx);
    asio::co_spawn(io_,
                   app_session(std::move((*first_)->connection), std::move(lines_rx), "42e01f", frames_tx_,
                               std::move(ended_tx), room_),
                   asio::detached);
    io_.restart();
    io_.poll();  // the session subscribes to key-picture requests when it starts
  }

  asio::io_context io_;
  RecordingConsole console_;
  std::optional<tcp::acceptor> listener_;
  std::pair<mw::BoundedSender<PumpFrame>, mw::Receiver<PumpFrame>> frames_ = mw::bounded_channel<PumpFrame>(4);
  mw::BoundedSender<PumpFrame>& frames_tx_ = frames_.first;
  std::optional<std::expected<FirstFrame, HostError>> first_;
  std::optional<tcp::socket> app_;
  std::shared_ptr<RoomState> room_;
  mw::Receiver<Unit> ended_;
};

TEST_F(AppPortTest, FirstFrameEndsTheWaitAfterRejectedLines) {
  start(std::nullopt, 256);
  auto app = connect();
  send(app, std::string(300, 'x') + "\n");  // over the cap: rejected, the connection stays
  send(app, kAppsLine);
  send(app, kKeyFrameLine);
  ASSERT_TRUE(drive([&] { return first_.has_value(); }));
  ASSERT_TRUE(*first_) << first_->error().text();
  EXPECT_EQ((*first_)->profile_level_id, "42e01f");
  EXPECT_EQ(console_.err_lines(),
            (std::vector<std::string>{std::string(first_app_line_rejected_line()),
                                      std::string(app_spoke_before_frame_line())}));
  EXPECT_EQ(console_.out_lines().back(), app_is_sending_line("42e01f"));
  auto frame = frames_.second.try_recv();
  ASSERT_TRUE(frame);
  EXPECT_TRUE(frame->key);
  EXPECT_EQ(frame->timestamp_micros, 77u);
  EXPECT_FALSE(listener_->is_open());  // one app per run
}

TEST_F(AppPortTest, ConnectionsWithoutTheSecretAreClosed) {
  start("s3cret");
  const std::string refused = "[host] an app connection did not present the run's secret; closed";
  for (std::string first_line : {std::string("wrong\n"), std::string(kKeyFrameLine)}) {
    auto intruder = connect();
    send(intruder, first_line);
    send(intruder, kKeyFrameLine);
    EXPECT_TRUE(closed_by_peer(intruder)) << first_line;
  }
  const auto errs = console_.err_lines();
  EXPECT_EQ(std::count(errs.begin(), errs.end(), refused), 2);
  EXPECT_FALSE(first_.has_value());
  EXPECT_FALSE(frames_.second.try_recv());

  auto app = connect();
  send(app, "s3cret\r\n");
  send(app, kKeyFrameLine);
  ASSERT_TRUE(drive([&] { return first_.has_value(); }));
  EXPECT_TRUE(*first_);
}

TEST_F(AppPortTest, SessionCarriesLinesBothWaysAndItsEndRetiresTheRoom) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  auto& app = *app_;
  auto& room = room_;
  (void)frames_.second.try_recv();

  room->app_lines.send("quality smooth");
  room->key_requests.send(Unit{});
  // Two sources feed the writer; nothing orders one against the other.
  const std::string both = read_all(app, 19);
  EXPECT_TRUE(both == "quality smooth\nidr\n" || both == "idr\nquality smooth\n") << both;

  send(app, kAppsLine);
  send(app, kKeyFrameLine);
  ASSERT_TRUE(drive([&] { return frames_.second.size() == 1; }));
  ASSERT_TRUE(drive([&] {
    std::lock_guard lock(room->latest_mutex);
    return room->latest_apps.size() == 1;
  }));
  EXPECT_EQ(room->latest_apps[0].name, "A");

  // A frame of another profile needs a new code: the session ends, and with it the room.
  send(app, R"({"avcc":"AAAAAmWI","sps":"Z00AKA==","pps":"aM4=","timestampMicros":90})"
            "\n");
  ASSERT_TRUE(drive([&] { return ended_.size() == 1; }));
  EXPECT_TRUE(saw_err("[host] the app stopped sending: the encoder changed profile"));
  EXPECT_TRUE(closed_by_peer(app));
}

// Requests pile up while the session waits for the pump to take a frame: far more than the
// request channel holds. One "idr" answers them and the session, and with it the room, goes on.
TEST_F(AppPortTest, ABurstOfKeyRequestsWhileTheAppSideIsSlowCostsOneIdr) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  auto& app = *app_;
  auto& room = room_;

  // The first frame holds one slot, three more fill the channel, and the session waits with a fifth.
  for (int i = 0; i < 4; ++i) send(app, kKeyFrameLine);
  ASSERT_TRUE(drive([&] { return frames_.second.size() == 4; }));
  for (int i = 0; i < 50; ++i) room->key_requests.send(Unit{});
  while (frames_.second.try_recv()) {
  }
  EXPECT_EQ(read_all(app, 4), "idr\n");
  EXPECT_TRUE(saw_err("[host] 50 key-picture requests piled up; one IDR answers them"));

  room->app_lines.send("quality auto");
  EXPECT_EQ(read_all(app, 13), "quality auto\n");
  EXPECT_EQ(ended_.size(), 0u);
  room->key_requests.send(Unit{});
  EXPECT_EQ(read_all(app, 4), "idr\n");
}

TEST_F(AppPortTest, AppClosingTheSocketEndsTheSession) {
  ASSERT_NO_FATAL_FAILURE(start_session());
  app_->close();
  ASSERT_TRUE(drive([&] { return ended_.size() == 1; }));
  EXPECT_TRUE(saw_err("[host] the app stopped sending: the app closed the socket"));
}

}  // namespace
}  // namespace mw::link
