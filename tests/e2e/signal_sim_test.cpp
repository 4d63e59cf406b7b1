// The signalling stand-in on its own, driven by a WebSocket client that plays the host.

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "mw/base/clock.hpp"
#include "mw/base/json.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using net::ip::tcp;

// A host's end of the signalling WebSocket with bounded reads. The limit is measured on
// mw::Clock, so a test that simulates time decides when it has passed.
class HostSocket {
 public:
  explicit HostSocket(std::uint16_t port) {
    beast::get_lowest_layer(ws_).connect(tcp::endpoint(net::ip::address_v4::loopback(), port));
    ws_.handshake("127.0.0.1:" + std::to_string(port), "/");
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view) {
      if (kind != websocket::frame_type::ping) return;
      got_ping_ = true;
      if (on_ping_) on_ping_();
    });
  }

  void send(const std::string& text) {
    ws_.text(true);
    ws_.write(net::buffer(text));
  }

  // The next text frame; the error's message when the read failed, or "timed out" when
  // `limit` passed first. A ping does not end the read (Beast answers it and reads on).
  std::expected<std::string, std::string> read(Duration limit = wait_limit()) {
    std::optional<std::expected<std::string, std::string>> result;
    buffer_.consume(buffer_.size());
    ws_.async_read(buffer_, [&](beast::error_code ec, std::size_t) {
      if (ec) result = std::unexpected(ec.message());
      else result = beast::buffers_to_string(buffer_.data());
    });
    const auto deadline = Clock::now() + limit;
    io_.restart();
    for (auto now = Clock::now(); !result && now < deadline; now = Clock::now())
      io_.run_one_for(wait_slice(deadline - now));
    // Whatever had arrived by the limit is still read.
    while (!result && io_.poll() != 0) {
    }
    if (result) return *result;
    // The read may be between two steps (answering a ping) when a cancel comes, and then
    // starts afresh after it: cancel until it is the read that ends.
    while (!result) {
      beast::get_lowest_layer(ws_).cancel();
      io_.restart();
      io_.run_one();
    }
    return std::unexpected("timed out");
  }

  bool got_ping() const { return got_ping_; }
  // Called in the read, as each ping arrives.
  void on_ping(std::function<void()> f) { on_ping_ = std::move(f); }

 private:
  net::io_context io_;
  websocket::stream<beast::tcp_stream> ws_{io_};
  beast::flat_buffer buffer_;
  bool got_ping_ = false;
  std::function<void()> on_ping_;
};

json::Value parse_or_fail(const std::string& text) {
  auto v = json::parse(text);
  EXPECT_TRUE(v) << text;
  return v ? *v : json::Value();
}

std::uint16_t listening_port(Child& sim) {
  auto line = sim.wait_line(Stream::Out, "listening port=");
  if (!line) return 0;
  return static_cast<std::uint16_t>(std::stoi(line->substr(line->find('=') + 1)));
}

TEST(SignalSim, RegistersAHostAndRelaysViewers) {
  Child sim({program_path("signal-sim"), "--code", "777001", "--turn", "1700000000:room", "pw",
             "turn:127.0.0.1:3478,turns:127.0.0.1:5349"});
  const auto port = listening_port(sim);
  ASSERT_NE(port, 0) << sim.transcript();
  HostSocket host(port);
  host.send(R"({"type":"host"})");
  auto hosted = host.read();
  ASSERT_TRUE(hosted) << hosted.error();
  EXPECT_EQ(*hosted,
            R"({"code":"777001","turn":{"credential":"pw","urls":["turn:127.0.0.1:3478","turns:127.0.0.1:5349"],)"
            R"("username":"1700000000:room"},"type":"hosted"})");
  ASSERT_TRUE(sim.wait_line(Stream::Out, R"(recv {"type":"host"})"));

  // A wrong code never reaches the host; the right one does.
  sim.send_line("join 4 000000");
  ASSERT_TRUE(sim.wait_line(Stream::Out, "refused viewer=4: wrong code"));
  sim.send_line("join 5 777001");
  EXPECT_EQ(host.read().value_or(""), R"({"id":5,"type":"viewer-joined"})");

  sim.send_line("offer 5 relay");
  auto offer = parse_or_fail(host.read().value_or(""));
  EXPECT_EQ(offer.find("type")->as_string(), "offer");
  EXPECT_EQ(offer.find("viewer")->as_int(), 5);
  EXPECT_TRUE(offer.find("relay")->as_bool());
  ASSERT_TRUE(offer.find("payload") && offer.find("payload")->find("sdp"));
  EXPECT_TRUE(offer.find("payload")->find("sdp")->as_string().starts_with("v=0\r\n"));

  sim.send_line("ice 5 candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host");
  EXPECT_EQ(host.read().value_or(""),
            R"({"payload":{"candidate":"candidate:1 1 udp 2122260223 127.0.0.1 50000 typ host",)"
            R"("sdpMLineIndex":0,"sdpMid":"0"},"type":"ice","viewer":5})");
  sim.send_line(R"(auth 5 {"proof":{"nonce":"n1","signature":"AAAA"}})");
  EXPECT_EQ(host.read().value_or(""), R"({"payload":{"proof":{"nonce":"n1","signature":"AAAA"}},"type":"auth","viewer":5})");
  sim.send_line("credential 6 cred-3");
  EXPECT_EQ(host.read().value_or(""), R"({"credential":"cred-3","id":6,"type":"credential-joined"})");
  sim.send_line("offer-raw 6");
  EXPECT_EQ(host.read().value_or(""), R"({"relay":false,"type":"offer","viewer":6})");

  // A kick closes the page, which the service reports back as the viewer leaving.
  host.send(R"({"type":"kick","viewer":5})");
  EXPECT_EQ(host.read().value_or(""), R"({"id":5,"type":"viewer-left"})");
  EXPECT_TRUE(sim.wait_line(Stream::Out, "kicked viewer=5"));

  sim.send_line("turn 1800000000:x secret turn:127.0.0.1:3478");
  EXPECT_EQ(host.read().value_or(""),
            R"({"turn":{"credential":"secret","urls":["turn:127.0.0.1:3478"],"username":"1800000000:x"},"type":"turn"})");
  sim.send_line("send 42");
  EXPECT_EQ(host.read().value_or(""), "42");
  sim.send_line("hosted 999999");
  EXPECT_EQ(host.read().value_or(""), R"({"code":"999999","type":"hosted"})");
  sim.send_line("closed");
  EXPECT_EQ(host.read().value_or(""), R"({"type":"closed"})");
  sim.send_line("close");
  EXPECT_FALSE(host.read());
}

struct Misbehaviour {
  const char* answer;
  const char* expect;  // the text frame the host reads, or "" when the read must fail
};

class SignalSimAnswers : public ::testing::TestWithParam<Misbehaviour> {};

TEST_P(SignalSimAnswers, AnswerTheRegistrationAsTold) {
  // A ping is no answer: the host's read must run out its whole limit, which simulated time
  // lets pass as soon as the ping is in (what came with it is still read).
  mw::testing::ScopedClock clock;
  Child sim({program_path("signal-sim"), "--answer", GetParam().answer});
  const auto port = listening_port(sim);
  ASSERT_NE(port, 0) << sim.transcript();
  HostSocket host(port);
  host.on_ping([&] { clock.advance(wait_limit()); });
  host.send(R"({"type":"host"})");
  auto got = host.read();
  if (*GetParam().expect) {
    EXPECT_EQ(got.value_or(got.error()), GetParam().expect);
  } else {
    EXPECT_FALSE(got) << *got;
  }
  if (std::string_view(GetParam().answer) == "ping") {
    EXPECT_TRUE(host.got_ping());
    EXPECT_EQ(got ? std::string() : got.error(), "timed out");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Modes, SignalSimAnswers,
    ::testing::Values(Misbehaviour{"numeric-code", R"({"code":482913,"type":"hosted"})"},
                      Misbehaviour{"not-json", "this is not JSON"},
                      Misbehaviour{"refuse", R"({"reason":"no rooms are available","type":"error"})"},
                      Misbehaviour{"ping", ""}, Misbehaviour{"close", ""}, Misbehaviour{"eof", ""}),
    [](const auto& info) {
      std::string n = info.param.answer;
      std::erase(n, '-');
      return n;
    });

TEST(SignalSim, RefusesFramesBeforeRegistrationAndASecondRegistration) {
  Child sim({program_path("signal-sim")});
  const auto port = listening_port(sim);
  ASSERT_NE(port, 0);
  HostSocket host(port);
  host.send(R"({"type":"kick","viewer":1})");
  EXPECT_EQ(host.read().value_or(""), R"({"reason":"register as a host first","type":"error"})");
  host.send(R"({"type":"host"})");
  ASSERT_TRUE(host.read());
  host.send(R"({"type":"host"})");
  EXPECT_EQ(host.read().value_or(""), R"({"reason":"this connection already hosts a room","type":"error"})");
}

}  // namespace
}  // namespace mw::e2e
