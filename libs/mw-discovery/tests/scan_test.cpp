#include "mw/discovery/scan.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <future>
#include <vector>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include "mw/base/files.hpp"

namespace mw::discovery {
namespace {

using namespace std::chrono_literals;
using std::chrono::steady_clock;

Ipv4 ip(const char* text) { return boost::asio::ip::make_address_v4(text); }

// Runs one coroutine to its end on a fresh runtime with two threads, as in the program.
template <class T>
T run(boost::asio::awaitable<T> task) {
  boost::asio::io_context io(2);
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  std::thread helper([&] { io.run(); });
  io.run();
  helper.join();
  return future.get();
}

// A TCP listener on one loopback address. `silent` fills its accept queue first, so that
// further connection attempts get no answer at all (the kernel drops their SYNs) instead of
// being refused: the behaviour of a host that is off the network.
class Listener {
 public:
  Listener(const char* address, std::uint16_t port, bool silent = false) {
    fd_ = mw::UniqueFd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int one = 1;
    ::setsockopt(fd_.get(), SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(ip(address).to_uint());
    ok_ = ::bind(fd_.get(), reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
          ::listen(fd_.get(), silent ? 0 : SOMAXCONN) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_.get(), reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    if (ok_ && silent) {
      for (int i = 0; i < 4; ++i) {
        mw::UniqueFd c(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
        ::connect(c.get(), reinterpret_cast<sockaddr*>(&a), sizeof a);
        fillers_.push_back(std::move(c));
      }
      std::this_thread::sleep_for(20ms);  // let the handshakes of the fillers complete
    }
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }

 private:
  mw::UniqueFd fd_;
  std::vector<mw::UniqueFd> fillers_;
  bool ok_ = false;
  std::uint16_t port_ = 0;
};

// Short enough to keep the tests quick, long enough for a loopback connect on a busy machine.
ProbeLimits fast(Clock::duration host_timeout = 400ms) {
  ProbeLimits limits;
  limits.address_timeout = 400ms;
  limits.host_timeout = host_timeout;
  return limits;
}

TEST(Scan, PickSourceAdapter) {
  const std::vector<AdapterAddress> records = {{1, ip("10.0.0.5"), 8, true},
                                               {2, ip("192.168.1.7"), 24, false},
                                               {3, ip("192.168.0.9"), 16, false},
                                               {4, ip("127.0.0.1"), 8, false},
                                               {5, ip("169.254.1.2"), 16, false}};
  EXPECT_EQ(pick_source_adapter(ip("192.168.1.20"), records)->if_index, 2u);
  EXPECT_EQ(pick_source_adapter(ip("192.168.5.20"), records)->if_index, 3u);
  EXPECT_EQ(pick_source_adapter(ip("10.1.1.1"), records), std::nullopt);  // only via a VPN
  EXPECT_EQ(pick_source_adapter(ip("127.0.0.9"), records), std::nullopt);
  EXPECT_EQ(pick_source_adapter(ip("169.254.9.9"), records), std::nullopt);
  EXPECT_EQ(pick_source_adapter(ip("8.8.8.8"), records), std::nullopt);

  const std::vector<AdapterAddress> twins = {{6, ip("192.168.1.7"), 24, false},
                                             {7, ip("192.168.1.8"), 24, false},
                                             {8, ip("172.16.0.1"), 0, false}};
  EXPECT_EQ(pick_source_adapter(ip("192.168.1.20"), twins)->if_index, 7u);
  EXPECT_EQ(pick_source_adapter(ip("8.8.8.8"), twins)->if_index, 8u);  // prefix 0 holds all
}

TEST(Scan, ConnectWithTimeout) {
  Listener open("127.0.0.1", 0);
  ASSERT_TRUE(open.ok());
  EXPECT_TRUE(run(connect_with_timeout(1s, "127.0.0.1", open.port())));
  EXPECT_TRUE(run(connect_with_timeout(1s, "localhost", open.port())));

  Listener silent("127.0.0.1", 0, true);
  ASSERT_TRUE(silent.ok());
  const auto start = steady_clock::now();
  EXPECT_FALSE(run(connect_with_timeout(80ms, "127.0.0.1", silent.port())));
  const auto took = steady_clock::now() - start;
  EXPECT_GE(took, 80ms);
  EXPECT_LT(took, 900ms);  // well before the kernel's first SYN retry

  EXPECT_FALSE(run(connect_with_timeout(250ms, "no-such-host.invalid", 1)));
}

TEST(Scan, ProbeAddress) {
  Listener open("127.0.0.3", 0);
  ASSERT_TRUE(open.ok());
  EXPECT_EQ(run(probe_address("127.0.0.3", open.port(), fast())), "127.0.0.3");
  EXPECT_EQ(run(probe_address("127.0.0.4", open.port(), fast())), std::nullopt);  // refused
  Listener silent("127.0.0.5", 0, true);
  EXPECT_EQ(run(probe_address("127.0.0.5", silent.port(), fast())), std::nullopt);
}

TEST(Scan, LowestRespondingHostWins) {
  Listener high("127.0.0.40", 0);
  ASSERT_TRUE(high.ok());
  const std::uint16_t port = high.port();
  Listener low("127.0.0.7", port);
  ASSERT_TRUE(low.ok());
  // A silent host below both must not hold the answer back past its own limit.
  Listener silent("127.0.0.3", port, true);
  ASSERT_TRUE(silent.ok());

  EXPECT_EQ(run(scan_subnet("127.0.0", port, fast())), "127.0.0.7");
  // The PC's own address is never probed.
  EXPECT_EQ(run(scan_subnet("127.0.0.7", port, fast())), "127.0.0.40");
}

TEST(Scan, NothingFoundOrNothingToScan) {
  Listener silent("127.0.0.9", 0, true);
  ASSERT_TRUE(silent.ok());
  auto start = steady_clock::now();
  EXPECT_EQ(run(scan_subnet("127.0.0", silent.port(), fast(60ms))), std::nullopt);
  EXPECT_GE(steady_clock::now() - start, 60ms);

  // No hosts to try means no wait: bounded by the host limit, not by how fast this machine is.
  start = steady_clock::now();
  EXPECT_EQ(run(scan_subnet("300.1.1", silent.port(), fast(30s))), std::nullopt);
  EXPECT_LT(steady_clock::now() - start, 30s);
}

// Deadlines that expire just as refusals arrive, on both threads of the runtime: whichever
// wins, the loser must not reach into an attempt the winner has already torn down.
TEST(Scan, DeadlinesRacingRefusals) {
  Listener open("127.0.0.11", 0);
  ASSERT_TRUE(open.ok());
  const std::vector<std::string> refusing(3000, "127.0.0.12");
  for (const auto limit : {0ms, 1ms}) {
    EXPECT_EQ(run(scan_hosts(refusing, open.port(), limit, refusing.size())),
              std::vector<std::string>{});
  }
}

TEST(Scan, PermitsBoundTheConnectingProbes) {
  // Three silent hosts: with one permit they are tried one after the other, each for its
  // full limit; refused hosts give their permit back at once.
  Listener a("127.0.0.2", 0, true);
  ASSERT_TRUE(a.ok());
  Listener b("127.0.0.3", a.port(), true);
  Listener c("127.0.0.4", a.port(), true);
  ASSERT_TRUE(b.ok() && c.ok());
  ProbeLimits serial = fast(60ms);
  serial.scan_permits = 1;
  const auto start = steady_clock::now();
  EXPECT_EQ(run(scan_subnet("127.0.0", a.port(), serial)), std::nullopt);
  EXPECT_GE(steady_clock::now() - start, 180ms);
}

TEST(Scan, ClosedCounterProbesNothing) {
  Listener open("127.0.0.1", 0);
  ASSERT_TRUE(open.ok());
  const auto found = run([&]() -> boost::asio::awaitable<std::optional<std::string>> {
    PermitCounter counter(co_await boost::asio::this_coro::executor, 1);
    counter.close();
    co_return co_await probe_host("127.0.0.1", 250ms, counter, open.port());
  }());
  EXPECT_EQ(found, std::nullopt);
}

}  // namespace
}  // namespace mw::discovery
