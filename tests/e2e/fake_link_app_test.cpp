// The fake app on its own, against a listener that plays the host's app port.

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"
#include "process.hpp"

namespace mw::e2e {
namespace {

// One listening socket on 127.0.0.1 and the one connection it accepts; reads are bounded.
class AppPort {
 public:
  AppPort() {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    ::bind(listener_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    ::listen(listener_, 4);
    ::getsockname(listener_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~AppPort() {
    if (conn_ >= 0) ::close(conn_);
    ::close(listener_);
  }
  std::uint16_t port() const { return port_; }

  bool accept(Duration limit = wait_limit()) {
    pollfd p{listener_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(limit.count())) != 1) return false;
    conn_ = ::accept(listener_, nullptr, nullptr);
    return conn_ >= 0;
  }

  std::optional<std::string> read_line(Duration limit = wait_limit()) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      if (auto nl = pending_.find('\n'); nl != std::string::npos) {
        auto line = pending_.substr(0, nl);
        pending_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<Duration>(deadline - std::chrono::steady_clock::now());
      pollfd p{conn_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return std::nullopt;
      char buf[65536];
      const auto n = ::read(conn_, buf, sizeof buf);
      if (n <= 0) return std::nullopt;
      pending_.append(buf, static_cast<std::size_t>(n));
    }
  }

  void write_line(const std::string& line) {
    const auto text = line + "\n";
    ASSERT_EQ(::write(conn_, text.data(), text.size()), static_cast<ssize_t>(text.size()));
  }
  void close_connection() {
    ::close(conn_);
    conn_ = -1;
  }

 private:
  int listener_ = -1;
  int conn_ = -1;
  std::uint16_t port_ = 0;
  std::string pending_;
};

// The NAL unit types of a frame line's "avcc", checking every length prefix on the way.
std::vector<int> avcc_types(const json::Value& frame) {
  auto avcc = base64_decode(frame.find("avcc")->as_string());
  EXPECT_TRUE(avcc);
  std::vector<int> types;
  std::size_t at = 0;
  while (avcc && at < avcc->size()) {
    if (avcc->size() - at < 5) {
      ADD_FAILURE() << "truncated length prefix";
      break;
    }
    const std::size_t n = (std::size_t{(*avcc)[at]} << 24) | (std::size_t{(*avcc)[at + 1]} << 16) |
                          (std::size_t{(*avcc)[at + 2]} << 8) | (*avcc)[at + 3];
    if (n == 0 || n > avcc->size() - at - 4) {
      ADD_FAILURE() << "bad length prefix " << n;
      break;
    }
    types.push_back((*avcc)[at + 4] & 0x1f);
    at += 4 + n;
  }
  return types;
}

struct Line {
  std::string text;
  json::Value value;
};

std::optional<Line> next_json(AppPort& port) {
  auto text = port.read_line();
  if (!text) return std::nullopt;
  auto v = json::parse(*text);
  EXPECT_TRUE(v) << *text;
  if (!v) return std::nullopt;
  return Line{*text, *v};
}

std::optional<Line> next_frame(AppPort& port) {
  for (int i = 0; i < 200; ++i) {
    auto line = next_json(port);
    if (!line) return std::nullopt;
    if (line->value.find("avcc")) return line;
  }
  return std::nullopt;
}

TEST(FakeLinkApp, SendsSecretThenEncodedFramesAndAnswersTheHost) {
  AppPort port;
  Child app({program_path("fake-link-app"), "--port", std::to_string(port.port()), "--size", "320x240", "--fps",
             "60", "--keyint", "1000", "--audio"},
            {{"MYRTLEWAVE_LINK_APP_SECRET", "per-run-9f2c"}});
  ASSERT_TRUE(port.accept()) << app.transcript();
  EXPECT_EQ(port.read_line(), "per-run-9f2c");

  // The first picture is a key picture carrying its parameter sets in band and in the record.
  auto first = next_frame(port);
  ASSERT_TRUE(first) << app.transcript();
  EXPECT_EQ(avcc_types(first->value), (std::vector<int>{7, 8, 5}));
  EXPECT_TRUE(first->text.starts_with(R"({"avcc":")"));
  EXPECT_NE(first->text.find(R"(","pps":")"), std::string::npos);
  auto sps = base64_decode(first->value.find("sps")->as_string());
  ASSERT_TRUE(sps && sps->size() >= 4);
  EXPECT_EQ((*sps)[0] & 0x1f, 7);
  EXPECT_EQ((*sps)[1], 100) << "High profile";
  EXPECT_EQ((*sps)[3], 51) << "level 5.1";
  EXPECT_TRUE(first->value.find("timestampMicros")->is_int());

  auto second = next_frame(port);
  ASSERT_TRUE(second);
  EXPECT_EQ(avcc_types(second->value), (std::vector<int>{1}));
  EXPECT_EQ(second->value.find("sps")->as_string(), first->value.find("sps")->as_string());
  EXPECT_GE(second->value.find("timestampMicros")->as_int(), first->value.find("timestampMicros")->as_int());

  // "idr" brings a key picture long before the key interval would; a grant gets its role line.
  port.write_line("idr");
  port.write_line(R"({"grant":{"canControl":false},"viewer":12})");
  bool key = false;
  bool role = false;
  bool audio = false;
  for (int i = 0; i < 60 && !(key && role && audio); ++i) {
    auto line = next_json(port);
    ASSERT_TRUE(line) << app.transcript();
    if (line->value.find("avcc")) key = key || avcc_types(line->value).back() == 5;
    if (line->text == R"({"role":{"canControl":false},"viewer":12})") role = true;
    if (line->value.find("audio")) {
      audio = true;
      EXPECT_EQ(line->value.find("durationMicros")->as_int(), 20000);
      EXPECT_FALSE(base64_decode(line->value.find("audio")->as_string()).value_or(Bytes{}).empty());
    }
  }
  EXPECT_TRUE(key);
  EXPECT_TRUE(role);
  EXPECT_TRUE(audio);
  EXPECT_TRUE(app.wait_line(Stream::Out, "host: idr"));
  EXPECT_FALSE(app.transcript().find("per-run-9f2c") != std::string::npos) << "the secret is never printed";

  // The host going away ends the app cleanly. Its reader or its writer (busy with the next
  // picture) may be the first to see the close; either says so.
  port.close_connection();
  EXPECT_EQ(app.wait_exit(), 0);
  const std::string said = app.transcript();
  EXPECT_TRUE(said.find("host closed the connection") != std::string::npos ||
              said.find("write failed: ") != std::string::npos)
      << said;
}

TEST(FakeLinkApp, PausedAppSendsScriptedLinesBeforeItsFirstFrame) {
  AppPort port;
  Child app({program_path("fake-link-app"), "--port", std::to_string(port.port()), "--paused", "--fps", "60"},
            {{"MYRTLEWAVE_LINK_APP_SECRET", std::nullopt}});
  ASSERT_TRUE(port.accept());
  app.send_line("send not json");
  app.send_line(R"(send {"apps":[]})");
  EXPECT_EQ(port.read_line(), "not json");
  EXPECT_EQ(port.read_line(), R"({"apps":[]})");
  app.send_line("resume");
  auto frame = next_frame(port);
  ASSERT_TRUE(frame);
  EXPECT_EQ(avcc_types(frame->value).back(), 5);
  app.send_line("close");
  EXPECT_EQ(app.wait_exit(), 0);
}

}  // namespace
}  // namespace mw::e2e
