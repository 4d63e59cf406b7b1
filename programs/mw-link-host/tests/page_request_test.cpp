#include "mw/link/page_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace mw::link {
namespace {

constexpr std::string_view kPage = "<html>page</html>";

// Feeds the bytes in chunks of `chunk` (the server reads at most 2048 at a time), then closes
// when `close` is set; gives the exact bytes the server would write, or "<none>".
std::string serve_bytes(std::string_view bytes, StatsSlot& stats, bool close = true, std::size_t chunk = kPageReadChunk) {
  RequestReader reader;
  auto step = RequestReader::Step::NeedMore;
  for (std::size_t at = 0; at < bytes.size() && step == RequestReader::Step::NeedMore; at += chunk)
    step = reader.feed(bytes.substr(at, chunk));
  if (step == RequestReader::Step::NeedMore) {
    if (!close) return "<waiting>";
    step = reader.end_of_stream();
  }
  if (step == RequestReader::Step::Close) return "<none>";
  const PageResponse r = step == RequestReader::Step::Answer ? answer_early(reader.answer_status())
                                                             : answer_request(reader.request(), stats, kPage);
  return r.head() + std::string(r.head_only ? std::string_view() : r.body());
}

std::string response(int status, std::string_view reason, std::string_view type, std::string_view body) {
  return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) + "\r\nContent-Type: " +
         std::string(type) + "\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n" + std::string(body);
}

const std::string kPageResponse = response(200, "OK", "text/html; charset=utf-8", kPage);
const std::string kNotFound = response(404, "Not Found", "text/plain", "not found");

TEST(PageRoutes, Table) {
  struct Case {
    std::string method, path;
    PageRoute want;
  };
  const Case cases[] = {
      {"GET", "/", PageRoute::Page},
      {"HEAD", "/", PageRoute::Page},
      {"GET", "/index.html", PageRoute::Page},
      {"HEAD", "/index.html?code=1", PageRoute::Page},
      {"GET", "/index.html?code=123456", PageRoute::Page},
      {"GET", "/#x", PageRoute::Page},
      {"POST", "/", PageRoute::NotFound},
      {"GET", "/stats", PageRoute::Stats},
      {"POST", "/stats?x=1", PageRoute::Stats},
      {"HEAD", "/stats", PageRoute::NotFound},
      {"GET", "/Index.html", PageRoute::NotFound},
      {"GET", "/index.htm", PageRoute::NotFound},
      {"GET", "//", PageRoute::NotFound},
      {"GET", "/stats/", PageRoute::NotFound},
      {"GET", "/Stats", PageRoute::NotFound},
      {"get", "/", PageRoute::NotFound},
      {"post", "/stats", PageRoute::NotFound},
      {"", "", PageRoute::NotFound},
  };
  for (const auto& c : cases) EXPECT_EQ(route_request(c.method, c.path), c.want) << c.method << ' ' << c.path;
}

TEST(PageRequests, ExactResponses) {
  StatsSlot stats;
  struct Case {
    std::string request, want;
  };
  const std::vector<Case> cases = {
      {"GET / HTTP/1.1\r\nHost: x\r\n\r\n", kPageResponse},
      {"GET /index.html?code=123456 HTTP/1.1\r\n\r\n", kPageResponse},
      {"GET /\r\n\r\n", kPageResponse},  // the version is not looked at
      {"HEAD / HTTP/1.1\r\n\r\n", response(200, "OK", "text/html; charset=utf-8", kPage).substr(0, kPageResponse.size() - kPage.size())},
      {"HEAD /stats HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /Index.html HTTP/1.1\r\n\r\n", kNotFound},
      {"BREW / HTTP/1.1\r\n\r\n", kNotFound},
      {"GET /stats HTTP/1.1\r\n\r\n", response(200, "OK", "application/json", "{}")},
      {"\r\n\r\n", response(400, "Bad Request", "text/plain", "bad request")},
      {"\r\n\r\nGET / HTTP/1.1\r\n\r\n", response(400, "Bad Request", "text/plain", "bad request")},
      {" \r\n\r\n", kNotFound},
      {"", "<none>"},
      {"GET / HTTP/1.1\r\n", "<none>"},  // closed before the head ended
      // The head is capped whether or not the client goes on.
      {std::string(16385, 'a'), response(431, "Request Header Fields Too Large", "text/plain", "request head too large")},
      // A body above the cap is refused before it is read.
      {"POST /stats HTTP/1.1\r\nContent-Length: 65537\r\n\r\n",
       response(413, "Payload Too Large", "text/plain", "request body too large")},
  };
  for (const auto& c : cases) EXPECT_EQ(serve_bytes(c.request, stats), c.want) << c.request.substr(0, 60);
  EXPECT_EQ(stats.snapshot(), std::nullopt);
}

TEST(PageRequests, HeadLimitBoundary) {
  StatsSlot stats;
  // Exactly 16384 bytes without the terminator: still waiting.
  EXPECT_EQ(serve_bytes(std::string(16384, 'a'), stats, false), "<waiting>");
  // A terminator within the buffer wins over the size check.
  const std::string big = "GET / HTTP/1.1\r\nX: " + std::string(16370, 'a') + "\r\n\r\n";
  ASSERT_GT(big.size(), 16384u);
  EXPECT_EQ(serve_bytes(big, stats, true, big.size()), kPageResponse);
}

TEST(PageRequests, StatsStoreKeepsTheAnnouncedBody) {
  StatsSlot stats;
  const std::string ok = response(204, "No Content", "text/plain", "");
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\nContent-Length: 5\r\n\r\nhello world", stats), ok);
  EXPECT_EQ(serve_bytes("GET /stats HTTP/1.1\r\n\r\n", stats), response(200, "OK", "application/json", "hello"));

  // The client announced 10 but closed after 4: those 4 are stored.
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\ncontent-LENGTH: 10\r\n\r\nabcd", stats), ok);
  EXPECT_EQ(stats.snapshot(), "abcd");
  // Only a body that arrived in full is answered while the client keeps the connection open.
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\nContent-Length: 10\r\n\r\nabcd", stats, false), "<waiting>");

  // The first well-formed Content-Length counts; malformed ones are passed over.
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\nContent-Length : 1\r\nContent-Length: x\r\n"
                     "CONTENT-LENGTH: +3\r\nContent-Length: 1\r\n\r\n{\"a\xff",
                     stats),
            ok);
  EXPECT_EQ(stats.snapshot(), "{\"a");
  // Bytes that are not UTF-8 are replaced; no Content-Length stores an empty text.
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\nContent-Length: 2\r\n\r\n\xff" "a", stats), ok);
  EXPECT_EQ(stats.snapshot(), "\uFFFD" "a");
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\n\r\nignored", stats), ok);
  EXPECT_EQ(stats.snapshot(), "");
  // A body exactly at the cap is taken, spread over many reads.
  const std::string body(kPageBodyLimit, 'b');
  EXPECT_EQ(serve_bytes("POST /stats HTTP/1.1\r\nContent-Length: 65536\r\n\r\n" + body, stats, false), ok);
  EXPECT_EQ(stats.snapshot(), body);
}

}  // namespace
}  // namespace mw::link
