#include "mw/link/page_server.hpp"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <string>
#include <thread>

namespace mw::link {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;

constexpr std::string_view kPage = "<!doctype html><title>t</title>";

// The real server on 127.0.0.1 with a port the system picks.
class PageServerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto server = std::make_shared<PageServer>();
    server->page = [] { return kPage; };
    server->console = &console_;
    stats_ = server->stats;
    auto listener = bind_page_listener(ioc_.get_executor(), 0);
    ASSERT_TRUE(listener.has_value()) << listener.error().text();
    port_ = listener->local_endpoint().port();
    asio::co_spawn(ioc_, run_page_server(std::move(*listener), server), asio::detached);
    thread_ = std::thread([this] { ioc_.run(); });
  }
  void TearDown() override {
    ioc_.stop();
    if (thread_.joinable()) thread_.join();
  }

  // Sends `request` (optionally half-closing), reads until the server closes.
  std::string exchange(std::string_view request, bool half_close = false) {
    asio::io_context client;
    tcp::socket socket(client);
    socket.connect({asio::ip::address_v4::loopback(), port_});
    if (!request.empty()) asio::write(socket, asio::buffer(request));
    if (half_close) socket.shutdown(tcp::socket::shutdown_send);
    std::string reply;
    boost::system::error_code ec;
    asio::read(socket, asio::dynamic_buffer(reply), ec);
    EXPECT_TRUE(ec == asio::error::eof || !ec) << ec.message();
    return reply;
  }

  static std::string head(int status, std::string_view reason, std::string_view type, std::size_t length) {
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " +
           std::string(type) + "\r\nContent-Length: " + std::to_string(length) +
           "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n";
  }

  asio::io_context ioc_;
  std::thread thread_;
  std::uint16_t port_ = 0;
  std::shared_ptr<StatsSlot> stats_;
  RecordingConsole console_;
};

TEST_F(PageServerTest, ServesThePageAndStatsOverLoopback) {
  const std::string page_head = head(200, "OK", "text/html; charset=utf-8", kPage.size());
  EXPECT_EQ(exchange("GET /?code=123456 HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"), page_head + std::string(kPage));
  EXPECT_EQ(exchange("HEAD / HTTP/1.1\r\n\r\n"), page_head);
  EXPECT_EQ(exchange("GET /stats HTTP/1.1\r\n\r\n"), head(200, "OK", "application/json", 2) + "{}");
  EXPECT_EQ(exchange("POST /stats HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello world"),
            head(204, "No Content", "text/plain", 0));
  EXPECT_EQ(exchange("GET /stats HTTP/1.1\r\n\r\n"), head(200, "OK", "application/json", 5) + "hello");
  // Closing after 4 of 10 announced bytes stores those 4.
  EXPECT_EQ(exchange("POST /stats HTTP/1.1\r\ncontent-LENGTH: 10\r\n\r\nabcd", true),
            head(204, "No Content", "text/plain", 0));
  EXPECT_EQ(stats_->snapshot(), "abcd");
  EXPECT_EQ(exchange("post /stats HTTP/1.1\r\n\r\n"), head(404, "Not Found", "text/plain", 9) + "not found");
  EXPECT_TRUE(console_.err_lines().empty());
}

TEST_F(PageServerTest, EarlyAnswersAndSilentCloses) {
  EXPECT_EQ(exchange("\r\n\r\n"), head(400, "Bad Request", "text/plain", 11) + "bad request");
  EXPECT_EQ(exchange(std::string(20000, 'a')),
            head(431, "Request Header Fields Too Large", "text/plain", 22) + "request head too large");
  EXPECT_EQ(exchange("POST /stats HTTP/1.1\r\nContent-Length: 1000000\r\n\r\n"),
            head(413, "Payload Too Large", "text/plain", 22) + "request body too large");
  // Connect and close without a byte: no answer, no output.
  EXPECT_EQ(exchange("", true), "");
  EXPECT_EQ(exchange("GET / HTT", true), "");
  EXPECT_TRUE(console_.err_lines().empty());
  EXPECT_TRUE(console_.out_lines().empty());
}

TEST_F(PageServerTest, AnswersOnlyTheFirstOfPipelinedRequests) {
  EXPECT_EQ(exchange("GET /stats HTTP/1.1\r\n\r\nGET / HTTP/1.1\r\n\r\n"),
            head(200, "OK", "application/json", 2) + "{}");
}

TEST(PageListener, BindFailureNamesThePort) {
  asio::io_context ioc;
  auto first = bind_page_listener(ioc.get_executor(), 0);
  ASSERT_TRUE(first.has_value());
  const auto port = first->local_endpoint().port();
  auto second = bind_page_listener(ioc.get_executor(), port);
  ASSERT_FALSE(second.has_value());
  EXPECT_EQ(second.error().message, "cannot serve the page on 127.0.0.1:" + std::to_string(port));
  ASSERT_EQ(second.error().causes.size(), 1u);
}

}  // namespace
}  // namespace mw::link
