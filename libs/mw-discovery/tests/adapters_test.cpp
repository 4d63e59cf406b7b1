#include "mw/discovery/adapters.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include <boost/asio/io_context.hpp>

#include "mw/win/testing.hpp"

namespace mw::discovery {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace win = mw::win;

Ipv4 ip(const char* text) { return boost::asio::ip::make_address_v4(text); }

win::UnicastAddress v4(std::array<std::uint8_t, 4> b, std::uint8_t prefix) {
  win::UnicastAddress u;
  u.address.family = win::AddressFamily::Inet;
  std::copy(b.begin(), b.end(), u.address.bytes.begin());
  u.on_link_prefix_length = prefix;
  return u;
}

win::UnicastAddress v6(const char* text) {
  win::UnicastAddress u;
  u.address.family = win::AddressFamily::Inet6;
  u.address.bytes = boost::asio::ip::make_address_v6(text).to_bytes();
  u.on_link_prefix_length = 64;
  return u;
}

win::IpAdapterAddresses adapter(std::uint32_t index, std::u16string description, win::DWORD type,
                                std::vector<win::UnicastAddress> unicast) {
  win::IpAdapterAddresses a;
  a.if_index = index;
  a.description = std::move(description);
  a.friendly_name = u"VPN connection";  // never consulted
  a.if_type = type;
  a.unicast = std::move(unicast);
  return a;
}

TEST(Adapters, VirtualByTypeOrDescriptionAndIpv4Only) {
  const std::vector<win::IpAdapterAddresses> adapters = {
      adapter(3, u"Intel(R) Wi-Fi 6 AX201", win::if_type_ieee80211,
              {v6("fe80::1"), v4({192, 168, 1, 23}, 24), v4({192, 168, 7, 2}, 24)}),
      adapter(7, u"Wintun Userspace Tunnel", win::if_type_ethernet_csmacd, {v4({10, 8, 0, 2}, 24)}),
      adapter(9, u"Plain NIC", win::if_type_tunnel, {v4({10, 9, 0, 2}, 16)}),
      adapter(1, u"", win::if_type_software_loopback, {v4({127, 0, 0, 1}, 8)}),
      adapter(4, u"Hyper-V Virtual Ethernet Adapter", win::if_type_ethernet_csmacd,
              {v4({172, 17, 0, 1}, 20)}),
      adapter(5, u"No addresses", win::if_type_ethernet_csmacd, {}),
  };
  EXPECT_THAT(adapter_addresses(adapters),
              ElementsAre(AdapterAddress{3, ip("192.168.1.23"), 24, false},
                          AdapterAddress{3, ip("192.168.7.2"), 24, false},
                          AdapterAddress{7, ip("10.8.0.2"), 24, true},
                          AdapterAddress{9, ip("10.9.0.2"), 16, true},
                          AdapterAddress{1, ip("127.0.0.1"), 8, true},
                          AdapterAddress{4, ip("172.17.0.1"), 20, false}));
}

TEST(Adapters, VirtualDescriptionPatterns) {
  const std::pair<const char*, bool> cases[] = {
      {"TAP-Windows Adapter V9", true},
      {"WireGuard Tunnel", true},
      {"wg0 (wireguard)", true},
      {"Clash Meta", true},
      {"SING-BOX adapter", true},
      {"Cisco AnyConnect VPN", true},
      {"Fortunate NIC", true},  // any word merely containing a pattern counts
      {"Realtek PCIe GbE", false},
      {"Hyper-V Virtual Ethernet Adapter", false},  // virtual machines are not VPNs
      {"Startup NIC", false},
      {"", false},
  };
  for (const auto& [description, expected] : cases)
    EXPECT_EQ(is_virtual_adapter(description), expected) << description;
}

TEST(Adapters, UsableAddressesAndTextFallback) {
  const std::vector<AdapterAddress> records = {
      {1, ip("127.0.0.1"), 8, false},   {2, ip("169.254.10.20"), 16, false},
      {3, ip("127.0.0.2"), 8, false},   {4, ip("10.0.0.5"), 8, true},
      {5, ip("192.168.1.23"), 24, false}, {5, ip("192.168.1.23"), 24, false}};
  EXPECT_THAT(usable_ipv4_addresses(records),
              ElementsAre(ip("127.0.0.2"), ip("192.168.1.23"), ip("192.168.1.23")));

  const std::vector<Ipv4> none;
  const std::vector<Ipv4> one = {ip("192.168.1.23")};
  EXPECT_THAT(local_ipv4_texts(one, ip("10.1.1.1")), ElementsAre("192.168.1.23"));
  EXPECT_THAT(local_ipv4_texts(none, ip("10.1.1.1")), ElementsAre("10.1.1.1"));
  EXPECT_THAT(local_ipv4_texts(none, ip("127.0.1.1")), IsEmpty());
  EXPECT_THAT(local_ipv4_texts(none, std::nullopt), IsEmpty());

  EXPECT_TRUE(on_phone_hotspot(std::vector<std::string>{"10.0.0.2", "172.20.10.4"}));
  EXPECT_FALSE(on_phone_hotspot(std::vector<std::string>{"172.20.1.4"}));
}

TEST(Adapters, BroadcastTargets) {
  const std::vector<AdapterAddress> lan = {{1, ip("192.168.1.23"), 24, false},
                                           {2, ip("10.0.0.5"), 8, false},
                                           {3, ip("192.168.1.40"), 24, false},  // same network
                                           {4, ip("10.8.0.2"), 24, true},
                                           {5, ip("127.0.0.2"), 8, false},
                                           {6, ip("169.254.1.1"), 16, false},
                                           {7, ip("0.0.0.0"), 0, false},
                                           {8, ip("172.16.0.9"), 32, false},
                                           {9, ip("172.16.0.10"), 40, false}};
  EXPECT_THAT(broadcast_targets(lan),
              ElementsAre(ip("192.168.1.255"), ip("10.255.255.255"), ip("172.16.0.9"),
                          ip("172.16.0.10"), ip("255.255.255.255")));
  const std::vector<AdapterAddress> prefix0 = {{1, ip("192.168.1.23"), 0, false}};
  EXPECT_THAT(broadcast_targets(prefix0), ElementsAre(ip("255.255.255.255")));
  EXPECT_THAT(broadcast_targets({}), ElementsAre(ip("255.255.255.255")));
}

TEST(Adapters, GlobalIpv6Texts) {
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("ff02::1").to_bytes()), Ipv6Scope::Multicast);
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("febf::1").to_bytes()), Ipv6Scope::LinkLocal);
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("fec0::1").to_bytes()), Ipv6Scope::Global);
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("::1").to_bytes()),
            Ipv6Scope::UnspecifiedOrLoopback);
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("::2").to_bytes()), Ipv6Scope::Global);
  EXPECT_EQ(classify_ipv6(boost::asio::ip::make_address_v6("fd00::5").to_bytes()), Ipv6Scope::UniqueLocal);

  const std::vector<win::IpAdapterAddresses> adapters = {
      adapter(2, u"Ethernet", win::if_type_ethernet_csmacd,
              {v4({192, 168, 1, 2}, 24), v6("fe80::1"), v6("2001:db8::0:1"), v6("fd00::1"),
               v6("2001:db8::1")}),
      adapter(3, u"Wi-Fi", win::if_type_ieee80211, {v6("2001:db8::1"), v6("2a00::7")}),
      adapter(4, u"OpenVPN Data Channel", win::if_type_ethernet_csmacd, {v6("2001:db8:9::1")}),
      adapter(5, u"Teredo", win::if_type_tunnel, {v6("2001:0::5")}),
  };
  EXPECT_THAT(global_ipv6_texts(adapters), ElementsAre("2001:db8::1", "2a00::7"));
}

TEST(Adapters, IsLanAddress) {
  const std::pair<const char*, bool> cases[] = {
      {" 192.168.1.20 ", true}, {"8.8.8.8", true},       {"0.1.2.3", true},
      {"010.0.0.1", true},      {"192.168.1", false},    {"192.168.1.256", false},
      {"fe80::1%3", false},     {"10.0.0.1%eth0", false}, {"0.0.0.0", false},
      {"255.255.255.255", false}, {"127.0.0.1", false},  {"127.5.5.5", false},
      {"169.254.3.4", false},   {"169.253.3.4", true},   {"a.b.c.d", false},
      {"1..2.3", false},        {"1.2.3.4.5", false},    {"+1.2.3.4", false},
      {"00000000000000000001.2.3.4", true},              {"phone.local", false},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(is_lan_address(text), expected) << text;
}

TEST(Adapters, ParseSubnet24) {
  const auto with_own = parse_subnet24("192.168.1.23");
  ASSERT_EQ(with_own.size(), 253u);
  EXPECT_EQ(with_own.front(), "192.168.1.1");
  EXPECT_EQ(with_own.back(), "192.168.1.254");
  EXPECT_EQ(std::count(with_own.begin(), with_own.end(), "192.168.1.23"), 0);

  const auto prefix_only = parse_subnet24(" 192.168.010 ");
  ASSERT_EQ(prefix_only.size(), 254u);
  EXPECT_EQ(prefix_only[9], "192.168.10.10");

  // A fourth part that is no host number (0, 255, 300, junk) leaves nothing out, and parts
  // after the fourth are ignored.
  for (const char* text : {"10.0.0.0", "10.0.0.255", "10.0.0.300", "10.0.0.x", "10.0.0.7.9"})
    EXPECT_EQ(parse_subnet24(text).size(), std::string_view(text) == "10.0.0.7.9" ? 253u : 254u)
        << text;
  EXPECT_EQ(parse_subnet24("+10.0.0").size(), 254u);

  for (const char* text : {"192.168", "300.1.1", "", "a.b.c", "1.-2.3", "1..3"})
    EXPECT_THAT(parse_subnet24(text), IsEmpty()) << text;
}

TEST(Adapters, ParseHostPort) {
  using R = std::optional<std::pair<std::string, std::uint16_t>>;
  const std::pair<const char*, R> cases[] = {
      {"192.168.1.5:9000", R{{"192.168.1.5", 9000}}},
      {" 192.168.1.5 ", R{{"192.168.1.5", 8765}}},
      {"phone.local:+80", R{{"phone.local", 80}}},
      {"192.168.1.5:http", R{{"192.168.1.5:http", 8765}}},
      {"192.168.1.5:", R{{"192.168.1.5:", 8765}}},
      {":9000", R{{":9000", 8765}}},
      {"host:70000", R{{"host:70000", 8765}}},
      {"   ", R{}},
      // IPv6: never split inside the address.
      {"fe80::1", R{{"fe80::1", 8765}}},
      {"::1", R{{"::1", 8765}}},
      {"[::1]:9000", R{{"::1", 9000}}},
      {"[fe80::1]", R{{"fe80::1", 8765}}},
      {"[::1]:x", R{{"[::1]:x", 8765}}},
      {"[]:80", R{{"[]:80", 8765}}},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_host_port(text, 8765), expected) << text;
}

TEST(Adapters, WideToText) {
  EXPECT_EQ(wide_to_text(nullptr), "");
  const char16_t mixed[] = {u'A', 0xD800, u'b', 0x00E9, 0};
  EXPECT_EQ(wide_to_text(mixed), "A\uFFFDb\u00E9");
  const std::u16string long_text(2000, u'x');
  EXPECT_EQ(wide_to_text(long_text.c_str()).size(), 1025u);
}

// ---- against the system ----------------------------------------------------------------------

TEST(Adapters, SystemEnumerationHasVirtualLoopback) {
  const auto records = list_adapters();
  const auto lo = std::find_if(records.begin(), records.end(),
                               [](const AdapterAddress& r) { return r.address == Ipv4::loopback(); });
  ASSERT_NE(lo, records.end());
  EXPECT_TRUE(lo->is_virtual);
  EXPECT_EQ(lo->prefix_len, 8);
  for (const auto& a : usable_ipv4_addresses()) EXPECT_NE(a, Ipv4::loopback());

  win::testing::ScopedReset script;
  win::testing::fail_call("get_adapters_addresses", win::error_not_enough_memory);
  EXPECT_THAT(list_adapters(), IsEmpty());
  EXPECT_THAT(global_ipv6_texts(), IsEmpty());
}

TEST(Adapters, RoutesOverLoopback) {
  const boost::asio::ip::udp::endpoint lo(ip("127.0.0.1"), 9);
  EXPECT_EQ(local_address_toward(lo), ip("127.0.0.1"));
  EXPECT_EQ(local_address_toward({boost::asio::ip::make_address("::1"), 9}), std::nullopt);
  const std::vector<Ipv4> listed = {ip("10.0.0.1"), ip("127.0.0.1")};
  const std::vector<Ipv4> other = {ip("10.0.0.1")};
  EXPECT_EQ(route_goes_through(lo, listed), RouteCheck::Listed);
  EXPECT_EQ(route_goes_through(lo, other), RouteCheck::NotListed);
}

// Runs `check` in a child process inside a new network namespace, which has nothing but a
// loopback interface that is down: no route anywhere. Skips when namespaces are not allowed.
void in_empty_network(const std::function<bool()>& check) {
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (::unshare(CLONE_NEWNET) != 0 && ::unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0) ::_exit(77);
    ::_exit(check() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "network namespaces are not available";
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(Adapters, NoNetworkAtAll) {
  in_empty_network([] {
    const boost::asio::ip::udp::endpoint far(ip("192.0.2.1"), 8765);
    return default_route_sources() == std::vector<Ipv4>{Ipv4::loopback()} &&
           route_goes_through(far, std::vector<Ipv4>{Ipv4::loopback()}) == RouteCheck::NoRoute &&
           !primary_local_ip() && local_ipv4_texts().empty() && !on_phone_hotspot();
  });
}

TEST(Adapters, PinFailureIsReportedAndSurvived) {
  win::testing::ScopedReset script;
  win::testing::fail_call("setsockopt_ip_unicast_if", win::wsaeacces);
  boost::asio::io_context io;
  auto socket = bind_any_udp(io.get_executor());
  ASSERT_TRUE(socket.has_value());
  EXPECT_NE(socket->local_endpoint().port(), 0);
  ::testing::internal::CaptureStderr();
  pin_socket_to_interface(socket->native_handle(), 12);
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "[net] could not pin inbound socket to interface 12 \u2014 using the default route\n");
}

}  // namespace
}  // namespace mw::discovery
