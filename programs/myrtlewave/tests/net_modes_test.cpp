// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <gtest/gtest.h>

#include <thread>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_future.hpp>

#include "mw/app/doctor.hpp"
#include "mw/app/language.hpp"
#include "mw/app/scan.hpp"

namespace mw::app {
namespace {

namespace asio = boost::asio;
using Lines = std::vector<std::string>;

template <class T>
T run(asio::awaitable<T> task) {
  asio::io_context io(2);
  auto future = asio::co_spawn(io, std::move(task), asio::use_future);
  std::thread helper([&] { io.run(); });
  io.run();
  helper.join();
  return future.get();
}

struct Captured {
  Lines out, err;
  LoopOutput output() {
    return {[this](std::string_view l) { out.emplace_back(l); }, [this](std::string_view l) { err.emplace_back(l); }};
  }
};

const Lines kNothingFound = {"",
                             "Nothing found. Likely causes, in order:",
                             "  1. The iPhone's Myrtlewave app is not open + streaming",
                             "  2. The iPhone is on a different WiFi / band",
                             "  3. This router has AP isolation ON (clients can't see each other)",
                             "     → turn off 'AP isolation / wireless isolation' in the router settings"};

class ScanTest : public ::testing::Test {
 protected:
  void SetUp() override { set_chinese_ui(false); }
  ScanSettings settings(std::vector<std::string> lan = {}) {
    ScanSettings s;
    s.lan_addresses = [lan] { return lan; };
    s.host_limit = std::chrono::milliseconds(300);
    return s;
  }
  Captured c;
};

// Two listeners in 127.0.0.x: both found, in host order, and the seed's own host never probed.
TEST_F(ScanTest, FindsListenersInHostOrder) {
  asio::io_context io;
  asio::ip::tcp::acceptor late(io, {asio::ip::make_address("127.0.0.9"), 0});
  const std::uint16_t port = late.local_endpoint().port();
  asio::ip::tcp::acceptor early(io, {asio::ip::make_address("127.0.0.3"), port});
  asio::ip::tcp::acceptor own(io, {asio::ip::make_address("127.0.0.5"), port});
  auto s = settings();
  s.port = port;
  EXPECT_EQ(run(run_scan("127.0.0.5", c.output(), s)), 0);
  const auto p = std::to_string(port);
  EXPECT_EQ(c.out, (Lines{"Scanning 127.0.0/24 for port " + p + " (253 hosts, ~4s) …",
                          "  FOUND  127.0.0.3:" + p, "         → connect with:  myrtlewave --connect 127.0.0.3:" + p,
                          "  FOUND  127.0.0.9:" + p, "         → connect with:  myrtlewave --connect 127.0.0.9:" + p}));
}

TEST_F(ScanTest, UnusableSeedsAndNoLan) {
  EXPECT_EQ(run(run_scan("hello", c.output(), settings())), 1);
  Lines expected = {"  hello: not a usable /24 — skipped"};
  expected.insert(expected.end(), kNothingFound.begin(), kNothingFound.end());
  EXPECT_EQ(c.out, expected);

  Captured none;
  EXPECT_EQ(run(run_scan(std::nullopt, none.output(), settings())), 1);
  EXPECT_TRUE(none.out.empty());
  EXPECT_EQ(none.err, Lines{"Could not determine this PC's LAN address (are you online?)"});

  // Each LAN address is a seed, scanned one after the other.
  Captured two;
  auto s = settings({"127.0.1.1", "bad"});
  s.port = 9;  // nothing listens on 127.0.1.x:9
  EXPECT_EQ(run(run_scan(std::nullopt, two.output(), s)), 1);
  EXPECT_EQ(Lines(two.out.begin(), two.out.begin() + 4),
            (Lines{"This PC's LAN address(es): 127.0.1.1, bad", "Scanning 127.0.1/24 for port 9 (253 hosts, ~4s) …",
                   "  no device on 9 found in this subnet", "  bad: not a usable /24 — skipped"}));
}

TEST(DoctorTarget, Parsing) {
  struct Case {
    std::string text;
    std::optional<std::string> address;
    std::uint16_t port = 0;
  };
  const Case cases[] = {
      {"192.168.1.40:9000", "192.168.1.40", 9000}, {"192.168.1.40", "192.168.1.40", 8765},
      {"[fe80::1]:9000", "fe80::1", 9000},          {"2001:db8::5", "2001:db8::5", 8765},
      {"phone.local", std::nullopt},                {"192.168.1.40:99999", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto e = parse_doctor_target(c.text);
    ASSERT_EQ(e.has_value(), c.address.has_value()) << c.text;
    if (!e) continue;
    EXPECT_EQ(e->address().to_string(), *c.address) << c.text;
    EXPECT_EQ(e->port(), c.port) << c.text;
  }
}

TEST(DoctorReport, FindingsAndTheirRanks) {
  set_chinese_ui(false);
  DoctorReport base;
  base.own = {discovery::Ipv4::loopback()};
  base.adapters = {{1, discovery::Ipv4::loopback(), 8, true}, {7, boost::asio::ip::make_address_v4("10.77.0.2"), 24, false}};

  DoctorReport takeover = base;
  takeover.target = "10.99.0.9";
  takeover.route = DoctorRoute::TakenOver;
  takeover.route_source = "10.99.0.5";
  takeover.probe = DoctorProbe::Closed;
  takeover.target_probed = true;
  Captured c;
  EXPECT_EQ(print_doctor_report(takeover, c.output()), 1);
  ASSERT_EQ(c.out.size(), 21u);
  EXPECT_EQ(c.out[2], "  route: 到目标的连接会被 VPN/代理的虚拟网卡（10.99.0.5）接管。");
  EXPECT_EQ(c.out[10], "  adapters:");
  EXPECT_EQ(c.out[11], "    127.0.0.1       /8  if1    (tunnel or loopback — never a dial source)");
  EXPECT_EQ(c.out[12], "    10.77.0.2       /24 if7  ");
  EXPECT_EQ(c.out[13], "  target probe: 10.99.0.9 closed");
  EXPECT_TRUE(c.out[15].starts_with("1. the route to the iPhone is being taken over by a VPN/proxy tun device "
                                    "(source 10.99.0.5)"));
  EXPECT_EQ(c.out[18], "2. nothing on the iPhone's network is advertising Myrtlewave");

  DoctorReport open = base;
  open.target = "127.0.0.1:8765";
  open.route = DoctorRoute::Direct;
  open.probe = DoctorProbe::Open;
  open.target_probed = true;
  Captured o;
  EXPECT_EQ(print_doctor_report(open, o.output()), 0);
  EXPECT_EQ(o.out[2], "  route: direct (real adapter)");
  EXPECT_EQ(o.out.back(), "Nothing wrong here — the network and the phone look fine.");

  DoctorReport quiet = base;
  Captured q;
  EXPECT_EQ(print_doctor_report(quiet, q.output()), 1);
  EXPECT_EQ(q.out[5], "  mDNS: no iPhone advertised");
  EXPECT_EQ(q.out[7], "1. mDNS found nothing");

  DoctorReport heard = base;
  heard.advertised = {"Bob.s iPhone 127.0.0.1:8765", "Pad (resolving):8765"};
  Captured h;
  EXPECT_EQ(print_doctor_report(heard, h.output()), 0);
  EXPECT_EQ(h.out[5], "  mDNS: Bob.s iPhone 127.0.0.1:8765, Pad (resolving):8765");
}

}  // namespace
}  // namespace mw::app
