#include "mw/win/adapters.hpp"

#include <arpa/inet.h>
#include <net/if.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

#include "mw/win/test/stand_in_fixture.hpp"

namespace mw::win {
namespace {

using AdaptersTest = test::StandInTest;

TEST_F(AdaptersTest, LoopbackIsListedAsASoftwareLoopbackWithItsPrefix) {
  auto adapters = get_adapters_addresses(AddressFamily::Unspec,
                                         gaa_flag_skip_anycast | gaa_flag_skip_multicast |
                                             gaa_flag_skip_dns_server | gaa_flag_include_prefix |
                                             gaa_flag_include_gateways);
  ASSERT_TRUE(adapters) << adapters.error();
  auto lo = std::find_if(adapters->begin(), adapters->end(),
                         [](const IpAdapterAddresses& a) { return a.adapter_name == "lo"; });
  ASSERT_NE(lo, adapters->end());
  EXPECT_EQ(lo->if_index, ::if_nametoindex("lo"));
  EXPECT_EQ(lo->if_type, if_type_software_loopback);
  EXPECT_EQ(lo->linux_device_type, 772u);
  EXPECT_TRUE(lo->linux_virtual);
  EXPECT_EQ(lo->description, u"lo");
  EXPECT_TRUE(lo->gateways.empty());
  auto v4 = std::find_if(lo->unicast.begin(), lo->unicast.end(),
                         [](const UnicastAddress& u) { return u.address.family == AddressFamily::Inet; });
  ASSERT_NE(v4, lo->unicast.end());
  EXPECT_EQ(v4->address.bytes[0], 127);
  EXPECT_EQ(v4->address.bytes[3], 1);
  EXPECT_EQ(v4->on_link_prefix_length, 8);

  auto only6 = get_adapters_addresses(AddressFamily::Inet6, 0);
  ASSERT_TRUE(only6);
  for (const auto& a : *only6)
    for (const auto& u : a.unicast) EXPECT_EQ(u.address.family, AddressFamily::Inet6) << a.adapter_name;

  testing::fail_call("get_adapters_addresses", error_buffer_overflow, 1);
  auto failed = get_adapters_addresses(AddressFamily::Inet, 0);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), error_buffer_overflow);
}

TEST_F(AdaptersTest, UnicastInterfaceOptionPinsASocketOrSaysWhy) {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  ASSERT_GE(s, 0);
  const std::uint32_t lo = ::if_nametoindex("lo");
  if (setsockopt_ip_unicast_if(s, htonl(lo)) == 0) {
    int bound = 0;
    socklen_t len = sizeof bound;
    ASSERT_EQ(::getsockopt(s, SOL_SOCKET, SO_BINDTOIFINDEX, &bound, &len), 0);
    EXPECT_EQ(static_cast<std::uint32_t>(bound), lo);
  } else {
    EXPECT_EQ(get_last_error(), wsaeacces);  // unprivileged run
  }
  ::close(s);

  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_EQ(setsockopt_ip_unicast_if(p[0], htonl(lo)), -1);
  EXPECT_EQ(get_last_error(), wsaenotsock);
  ::close(p[0]);
  ::close(p[1]);
}

}  // namespace
}  // namespace mw::win
