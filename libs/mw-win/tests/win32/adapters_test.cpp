// The adapter list and the socket pin against the system's own IP Helper and Winsock (run under
// Wine by the windows preset).
#include <winsock2.h>
#include <ws2tcpip.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "mw/win/adapters.hpp"

namespace mw::win {
namespace {

class AdaptersWin32Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(::WSAStartup(MAKEWORD(2, 2), &wsa_), 0); }
  void TearDown() override { ::WSACleanup(); }
  WSADATA wsa_{};
};

const UnicastAddress* find_v4(const IpAdapterAddresses& a) {
  auto u = std::find_if(a.unicast.begin(), a.unicast.end(),
                        [](const UnicastAddress& x) { return x.address.family == AddressFamily::Inet; });
  return u == a.unicast.end() ? nullptr : &*u;
}

TEST_F(AdaptersWin32Test, LoopbackComesWithItsTypeAddressAndPrefix) {
  auto adapters = get_adapters_addresses(AddressFamily::Unspec,
                                         gaa_flag_skip_anycast | gaa_flag_skip_multicast |
                                             gaa_flag_skip_dns_server | gaa_flag_include_prefix |
                                             gaa_flag_include_gateways);
  ASSERT_TRUE(adapters) << adapters.error();
  auto lo = std::find_if(adapters->begin(), adapters->end(), [](const IpAdapterAddresses& a) {
    return a.if_type == if_type_software_loopback;
  });
  ASSERT_NE(lo, adapters->end());
  EXPECT_NE(lo->if_index, 0u);
  EXPECT_FALSE(lo->adapter_name.empty());
  EXPECT_FALSE(lo->friendly_name.empty());
  EXPECT_EQ(lo->oper_status, IfOperStatus::Up);
  EXPECT_TRUE(lo->gateways.empty());
  EXPECT_FALSE(lo->linux_virtual);
  const UnicastAddress* v4 = find_v4(*lo);
  ASSERT_NE(v4, nullptr);
  EXPECT_EQ(v4->address.bytes[0], 127);
  EXPECT_EQ(v4->on_link_prefix_length, 8);

  // A family filter leaves only that family's addresses. (A system without IPv6 may refuse
  // that family altogether.)
  for (AddressFamily family : {AddressFamily::Inet, AddressFamily::Inet6}) {
    auto only = get_adapters_addresses(family, 0);
    if (!only) {
      EXPECT_NE(family, AddressFamily::Inet) << only.error();
      continue;
    }
    for (const auto& a : *only)
      for (const auto& u : a.unicast) EXPECT_EQ(u.address.family, family) << a.adapter_name;
  }
}

TEST_F(AdaptersWin32Test, UnicastInterfaceOptionPinsASocketOrSaysWhy) {
  auto adapters = get_adapters_addresses(AddressFamily::Inet, 0);
  ASSERT_TRUE(adapters);
  auto lo = std::find_if(adapters->begin(), adapters->end(), [](const IpAdapterAddresses& a) {
    return a.if_type == if_type_software_loopback;
  });
  ASSERT_NE(lo, adapters->end());
  const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  EXPECT_EQ(setsockopt_ip_unicast_if(s, ::htonl(lo->if_index)), 0) << get_last_error();
  ::closesocket(s);

  // A handle that is no socket is refused with Winsock's own code.
  set_last_error(0);
  EXPECT_EQ(setsockopt_ip_unicast_if(s, ::htonl(lo->if_index)), -1);
  EXPECT_EQ(get_last_error(), wsaenotsock);
}

}  // namespace
}  // namespace mw::win
