// The NAT-PMP client of mw-discovery against the stand-in router, in-process on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>

#include "mw/base/clock.hpp"
#include "mw/discovery/natpmp.hpp"
#include "mw/natpmp_gw/gateway.hpp"

namespace mw {
namespace {

using namespace std::chrono_literals;
using discovery::Ipv4;
using natpmp_gw::Fault;

const in_addr_t kLoopback = htonl(INADDR_LOOPBACK);

struct LoggedGateway {
  std::mutex lock;
  std::vector<std::string> lines;
  natpmp_gw::Gateway gateway;
  explicit LoggedGateway(natpmp_gw::GatewayConfig config = {})
      : gateway(kLoopback, 0, config, [this](const std::string& l) {
          std::lock_guard g(lock);
          lines.push_back(l);
        }) {}
};

// The gateway's request count once it has settled: a client that gives up early may leave the
// second request of its exchange still on its way.
int settled_requests(const natpmp_gw::Gateway& g, int expected) {
  for (int i = 0; i < 100 && g.requests() < expected; ++i) std::this_thread::sleep_for(10ms);
  std::this_thread::sleep_for(20ms);
  return g.requests();
}

win::IpAdapterAddresses adapter(std::u16string description, win::DWORD type, std::array<std::uint8_t, 4> gateway) {
  win::IpAdapterAddresses a;
  a.if_index = 3;
  a.description = std::move(description);
  a.if_type = type;
  win::IpAddress g;
  g.family = win::AddressFamily::Inet;
  std::copy(gateway.begin(), gateway.end(), g.bytes.begin());
  a.gateways.push_back(g);
  return a;
}

TEST(NatPmpClient, MapsTcpAndLearnsTheExternalAddress) {
  LoggedGateway gw;
  ASSERT_TRUE(gw.gateway.ok());
  const auto mapping = discovery::natpmp_request(Ipv4::loopback(), gw.gateway.port(), 8766, 2s);
  ASSERT_TRUE(mapping.has_value());
  EXPECT_EQ(mapping->external_address, boost::asio::ip::make_address_v4("203.0.113.7"));
  EXPECT_EQ(mapping->external_port, 8766);
  std::lock_guard g(gw.lock);
  ASSERT_EQ(gw.lines.size(), 2u);
  EXPECT_TRUE(gw.lines[0].starts_with("request op=0 from=127.0.0.1:")) << gw.lines[0];
  EXPECT_TRUE(gw.lines[1].starts_with("request op=2 internal=8766 external=8766 lifetime=1800 from=")) << gw.lines[1];
}

TEST(NatPmpClient, EveryGatewayFaultGivesNothing) {
  for (const Fault fault : {Fault::Silence, Fault::Late, Fault::Result2, Fault::WrongPort, Fault::Short,
                            Fault::BadOpcode, Fault::Foreign, Fault::ZeroAddress}) {
    natpmp_gw::GatewayConfig config;
    config.fault = fault;
    config.late_ms = 400;
    LoggedGateway gw(config);
    ASSERT_TRUE(gw.gateway.ok());
    const auto started = std::chrono::steady_clock::now();
    EXPECT_FALSE(discovery::natpmp_request(Ipv4::loopback(), gw.gateway.port(), 8766, 250ms).has_value())
        << static_cast<int>(fault);
    // A late answer is not waited for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 380ms);
    EXPECT_GE(gw.gateway.requests(), 1);
  }
}

TEST(NatPmpClient, AnswerChecks) {
  natpmp_gw::GatewayConfig config;
  const auto request = discovery::natpmp_mapping_request(2, 8766);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()),
            (std::vector<std::uint8_t>{0, 2, 0, 0, 0x22, 0x3E, 0x22, 0x3E, 0, 0, 0x07, 0x08}));
  const auto good = *natpmp_gw::answer_request(request, config);
  EXPECT_EQ(discovery::check_mapping_answer(good, 2, 8766), 8766);
  EXPECT_FALSE(discovery::check_mapping_answer(good, 1, 8766));  // answer to another opcode
  EXPECT_FALSE(discovery::check_mapping_answer(good, 2, 8767));
  auto zero_port = good;
  zero_port[10] = zero_port[11] = 0;
  EXPECT_FALSE(discovery::check_mapping_answer(zero_port, 2, 8766));
  auto version = good;
  version[0] = 1;
  EXPECT_FALSE(discovery::check_mapping_answer(version, 2, 8766));
  const std::array<std::uint8_t, 2> address_request{0, 0};
  const auto address = *natpmp_gw::answer_request(address_request, config);
  EXPECT_EQ(discovery::check_address_answer(address), boost::asio::ip::make_address_v4("203.0.113.7"));
  EXPECT_FALSE(discovery::check_address_answer(std::span(address).first(11)));
}

TEST(NatPmpClient, GatewayIsTheFirstRealAdaptersFirstIpv4Gateway) {
  const std::vector<win::IpAdapterAddresses> vpn_only = {
      adapter(u"WireGuard Tunnel", win::if_type_other, {10, 8, 0, 1}),
      adapter(u"Some adapter", win::if_type_tunnel, {10, 9, 0, 1}),
      adapter(u"Loopback", win::if_type_software_loopback, {127, 0, 0, 1}),
  };
  EXPECT_FALSE(discovery::find_natpmp_gateway(vpn_only).has_value());
  auto zero = adapter(u"Intel Ethernet", win::if_type_ethernet_csmacd, {0, 0, 0, 0});
  auto lan = adapter(u"Intel Wi-Fi", win::if_type_ieee80211, {192, 168, 1, 1});
  std::vector<win::IpAdapterAddresses> mixed = vpn_only;
  mixed.push_back(zero);
  mixed.push_back(lan);
  EXPECT_EQ(discovery::find_natpmp_gateway(mixed), boost::asio::ip::make_address_v4("192.168.1.1"));
}

// Cache rules, with the gateway at 127.0.0.1 through an adapter fixture.
class NatPmpCache : public ::testing::Test {
 protected:
  void SetUp() override { discovery::forget_port_mapping(); }
  void TearDown() override { discovery::forget_port_mapping(); }
  testing::ScopedClock clock;
  std::vector<win::IpAdapterAddresses> lan = {adapter(u"Intel Ethernet", win::if_type_ethernet_csmacd, {127, 0, 0, 1})};
};

TEST_F(NatPmpCache, ReusedForFifteenHundredSecondsFromTheSameGateway) {
  LoggedGateway gw;
  const discovery::NatPmpSettings settings{gw.gateway.port(), 2s};
  ASSERT_TRUE(discovery::map_port_natpmp(lan, 8766, settings));
  EXPECT_EQ(gw.gateway.requests(), 2);  // one exchange: address and mapping
  clock.advance(1499s);
  EXPECT_TRUE(discovery::map_port_natpmp(lan, 8766, settings));
  EXPECT_EQ(gw.gateway.requests(), 2);
  clock.advance(1s);
  EXPECT_TRUE(discovery::map_port_natpmp(lan, 8766, settings));
  EXPECT_EQ(gw.gateway.requests(), 4);

  // Another gateway does not get this one's mapping.
  LoggedGateway other;
  const std::vector<win::IpAdapterAddresses> elsewhere = {
      adapter(u"Intel Ethernet", win::if_type_ethernet_csmacd, {127, 0, 0, 3})};
  EXPECT_FALSE(discovery::map_port_natpmp(elsewhere, 8766, {other.gateway.port(), 200ms}));

  // No gateway: nothing, cache or not.
  EXPECT_FALSE(discovery::map_port_natpmp(std::span<const win::IpAdapterAddresses>{}, 8766, settings));
}

TEST_F(NatPmpCache, FailuresAreNotRememberedAndVpnGatewaysAreNeverAsked) {
  natpmp_gw::GatewayConfig config;
  config.fault = Fault::Result2;
  LoggedGateway gw(config);
  const discovery::NatPmpSettings settings{gw.gateway.port(), 2s};
  EXPECT_FALSE(discovery::map_port_natpmp(lan, 8766, settings));
  EXPECT_EQ(settled_requests(gw.gateway, 2), 2);
  EXPECT_FALSE(discovery::map_port_natpmp(lan, 8766, settings));
  EXPECT_EQ(settled_requests(gw.gateway, 4), 4);

  const std::vector<win::IpAdapterAddresses> vpn = {adapter(u"OpenVPN TAP-Windows6", win::if_type_ethernet_csmacd, {127, 0, 0, 1})};
  EXPECT_FALSE(discovery::map_port_natpmp(vpn, 8766, settings));
  EXPECT_EQ(settled_requests(gw.gateway, 5), 4);
}

}  // namespace
}  // namespace mw
