// Registration against a stand-in signalling service on loopback.
#include "mw/link/signalling.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/websocket.hpp>

namespace mw::link {
namespace {

namespace asio = boost::asio;
namespace websocket = boost::beast::websocket;
using asio::ip::tcp;

// Accepts one client, reads its registration and answers with `reply` (empty: closes; "(wait)":
// says nothing more and waits for the client to go).
asio::awaitable<void> serve_once(tcp::acceptor& acceptor, std::string reply, bool ping_first, std::string* got) {
  auto socket = co_await acceptor.async_accept(asio::use_awaitable);
  websocket::stream<tcp::socket> ws(std::move(socket));
  co_await ws.async_accept(asio::use_awaitable);
  boost::beast::flat_buffer buffer;
  co_await ws.async_read(buffer, asio::use_awaitable);
  *got = boost::beast::buffers_to_string(buffer.data());
  if (ping_first) co_await ws.async_ping({}, asio::use_awaitable);
  if (reply.empty()) {
    co_await ws.async_close(websocket::close_code::normal, asio::use_awaitable);
    co_return;
  }
  if (reply != "(wait)") co_await ws.async_write(asio::buffer(reply), asio::use_awaitable);
  buffer.clear();
  boost::system::error_code ec;
  co_await ws.async_read(buffer, asio::redirect_error(asio::use_awaitable, ec));
}

struct Outcome {
  std::string sent;
  std::expected<Registration, HostError> result = std::unexpected(HostError("not run"));
};

Outcome register_against(std::string reply, bool ping_first, RecordingConsole& console) {
  asio::io_context io;
  tcp::acceptor acceptor(io, {asio::ip::address_v4::loopback(), 0});
  const auto url = "ws://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/";
  Outcome out;
  asio::co_spawn(io, serve_once(acceptor, reply, ping_first, &out.sent), asio::detached);
  asio::co_spawn(
      io,
      [&]() -> asio::awaitable<void> {
        auto conn = co_await connect_signal_server(io.get_executor(), url);
        if (!conn) {
          out.result = std::unexpected(conn.error());
          co_return;
        }
        out.result = co_await register_room(**conn, console);
      },
      asio::detached);
  io.run_for(std::chrono::seconds(5));
  return out;
}

TEST(SignallingTest, RegistrationGivesTheCodeAndTurnServer) {
  RecordingConsole console;
  auto out = register_against(
      R"({"type":"hosted","code":"482913","turn":{"urls":["turn:127.0.0.1:3478",5],"username":"1700000000:room","credential":"x"}})",
      false, console);
  EXPECT_EQ(out.sent, R"({"type":"host"})");
  ASSERT_TRUE(out.result) << out.result.error().text();
  EXPECT_EQ(out.result->code, "482913");
  ASSERT_TRUE(out.result->turn);
  EXPECT_EQ(console.out_lines(),
            std::vector<std::string>{"[turn] relay credential received, expires at 1700000000 (unix) urls=turn:127.0.0.1:3478"});
}

TEST(SignallingTest, RefusalsAndMisbehaviourAreFatal) {
  struct Case {
    std::string reply;
    bool ping_first;
    std::string starts;
  } cases[] = {
      {R"({"type":"error","reason":"full"})", false, R"(the signal server refused: {"type":"error","reason":"full"})"},
      {R"({"type":"hosted","code":7})", false, "hosted frame carries no code"},
      {"not json", false, "hosted frame is not JSON: "},
      {"", false, "the signal server did not answer the host registration: Some(Close("},
      {R"({"type":"hosted","code":"1"})", true, "the signal server did not answer the host registration: Some(Ping("},
      {"(wait)", true, "the signal server did not answer the host registration: Some(Ping(0 bytes))"},
  };
  for (const auto& c : cases) {
    RecordingConsole console;
    auto out = register_against(c.reply, c.ping_first, console);
    ASSERT_FALSE(out.result) << c.reply;
    EXPECT_TRUE(out.result.error().text().starts_with(c.starts)) << out.result.error().text();
  }
}

TEST(SignallingTest, UnreachableServiceNamesTheUrl) {
  asio::io_context io;
  std::uint16_t port;
  {
    tcp::acceptor probe(io, {asio::ip::address_v4::loopback(), 0});
    port = probe.local_endpoint().port();
  }
  const auto url = "ws://127.0.0.1:" + std::to_string(port);
  std::expected<std::shared_ptr<SignalConnection>, HostError> result = std::unexpected(HostError("not run"));
  asio::co_spawn(io, [&]() -> asio::awaitable<void> { result = co_await connect_signal_server(io.get_executor(), url); },
                 asio::detached);
  io.run_for(std::chrono::seconds(5));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().message, "cannot reach the signal server at " + url);
  EXPECT_FALSE(parse_signal_url("http://x").has_value());
  EXPECT_EQ(parse_signal_url("wss://example.test/ws?room=1")->port, "443");
  EXPECT_EQ(parse_signal_url("ws://[::1]:9/")->host, "::1");
}

}  // namespace
}  // namespace mw::link
