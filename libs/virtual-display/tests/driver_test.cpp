#include "mw/virtual_display/driver.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <functional>
#include <string>
#include <thread>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::virtual_display {
namespace {

// A driver that takes one connection, reads the request line and answers with `reply`.
class FakeDriver {
 public:
  explicit FakeDriver(std::function<void(int connection)> answer) {
    const auto path = win::testing::named_pipe_socket(u"MyrtlewaveVDisplay");
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);  // an earlier driver's socket
    listener_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    EXPECT_EQ(::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(listener_, 4), 0);
    thread_ = std::thread([this, answer = std::move(answer)] {
      const int c = ::accept(listener_, nullptr, nullptr);
      if (c < 0) return;
      char ch;
      while (::read(c, &ch, 1) == 1 && ch != '\n') request_.push_back(ch);
      answer(c);
      ::close(c);
    });
  }
  ~FakeDriver() {
    ::shutdown(listener_, SHUT_RDWR);
    thread_.join();
    ::close(listener_);
  }
  std::string request() {
    thread_.join();
    thread_ = std::thread([] {});
    return request_;
  }

 private:
  int listener_ = -1;
  std::string request_;
  std::thread thread_;
};

std::function<void(int)> replies(std::string text) {
  return [text = std::move(text)](int c) { (void)::send(c, text.data(), text.size(), MSG_NOSIGNAL); };
}

using DriverTest = win::test::StandInTest;

TEST_F(DriverTest, NoDriverMeansAbsentAndNotRunning) {
  EXPECT_FALSE(display_driver_present());
  const auto r = set_virtual_monitor(MonitorSize{1920, 1200});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "virtual display driver is not running");
}

TEST_F(DriverTest, PingSendsOneLineAndReadsTheVersion) {
  FakeDriver driver(replies("PONG 3\r\n"));
  EXPECT_EQ(ping_display_driver(), 3u);
  EXPECT_EQ(driver.request(), "PING");
}

TEST_F(DriverTest, MonitorRequestCarriesTheSizeAndTakesErrText) {
  FakeDriver driver(replies("ERR no adapter\nOK\n"));  // only the first line counts
  const auto r = set_virtual_monitor(MonitorSize{1179, 2556});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "no adapter");
  EXPECT_EQ(driver.request(), "MONITOR 1179 2556");
}

TEST_F(DriverTest, ReplyWithoutLineFeedIsTakenWholeWhenTheDriverCloses) {
  FakeDriver driver(replies(" OK"));
  EXPECT_TRUE(set_virtual_monitor(std::nullopt));
  EXPECT_EQ(driver.request(), "MONITOR OFF");
}

TEST_F(DriverTest, SilentOrEndlessDriverGivesNoReply) {
  {
    FakeDriver silent([](int) { std::this_thread::sleep_for(std::chrono::milliseconds(400)); });
    EXPECT_EQ(display_driver_request("PING", std::chrono::milliseconds(100)), std::nullopt);
  }
  {
    FakeDriver endless([](int c) {
      const std::string chunk(4096, 'x');
      for (int i = 0; i < 20; ++i)
        if (::send(c, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0) return;
    });
    EXPECT_EQ(display_driver_request("PING"), std::nullopt);
  }
  {
    FakeDriver garbled(replies("PONG \xff\n"));
    EXPECT_EQ(display_driver_request("PING"), std::nullopt);
  }
}

TEST(DriverReplies, PongAndMonitorReplies) {
  struct Pong {
    std::string_view reply;
    std::optional<std::uint32_t> version;
  };
  for (const Pong& c : {Pong{"PONG 1", 1u}, Pong{"  PONG +42 \r", 42u}, Pong{"PONG 4294967295", 4294967295u},
                        Pong{"PONG 4294967296", std::nullopt}, Pong{"PONG -1", std::nullopt},
                        Pong{"PONG", std::nullopt}, Pong{"PONG ", std::nullopt}, Pong{"PONG +", std::nullopt},
                        Pong{"PONG 1x", std::nullopt}, Pong{"PONGS 1", std::nullopt}, Pong{"pong 1", std::nullopt}})
    EXPECT_EQ(parse_pong_reply(c.reply), c.version) << c.reply;

  struct Monitor {
    std::string_view reply;
    std::optional<std::string> failure;
  };
  for (const Monitor& c : {Monitor{"OK", std::nullopt}, Monitor{" OK\r", std::nullopt},
                           Monitor{"ERR busy", "busy"}, Monitor{"ERR", "unexpected driver reply: ERR"},
                           Monitor{"OKAY", "unexpected driver reply: OKAY"}}) {
    const auto r = parse_driver_reply(c.reply);
    EXPECT_EQ(r ? std::nullopt : std::optional(r.error()), c.failure) << c.reply;
  }
}

}  // namespace
}  // namespace mw::virtual_display
