// Network adapters and per-interface socket binding, real on this platform.
//
// get_adapters_addresses is GetAdaptersAddresses without the caller-sized buffer: the adapter
// list comes back as a vector, or error_no_data when there is none (where Windows reports a
// size of 0). Adapters come from getifaddrs in the order the kernel lists them; for each:
//   - if_index / ipv6_if_index: the kernel interface index;
//   - adapter_name and friendly_name: the interface name (eth0, wlan0, tun0 ...);
//   - description: the interface name followed, when the kernel knows its kind, by that kind in
//     parentheses: "wg0 (wireguard)", "tun0 (tun)", "tap0 (tap)", "br0 (bridge)";
//   - if_type: the IANA type Windows reports, from /sys/class/net/<if>/type (24 software
//     loopback, 131 tunnel for point-to-point and IP-in-IP devices, 71 wireless, 6 Ethernet);
//   - linux_device_type: that file's raw ARPHRD value; linux_virtual: the device lives under
//     /sys/devices/virtual/net (no hardware behind it);
//   - oper_status: up when the interface is up and running;
//   - unicast addresses with their on-link prefix length; IPv4 default gateways (from
//     /proc/net/route) when gaa_flag_include_gateways is given.
// The Windows build asks GetAdaptersAddresses itself: adapter_name is then the adapter's GUID
// name, description and friendly_name the system's own, the gateways those it lists for the
// adapter, and the two linux_ fields stay 0 and false.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "mw/win/error.hpp"
#include "mw/win/sockets.hpp"

namespace mw::win {

enum class AddressFamily : std::uint16_t { Unspec = 0, Inet = 2, Inet6 = 23 };  // Windows values

inline constexpr DWORD gaa_flag_skip_unicast = 0x0001;
inline constexpr DWORD gaa_flag_skip_anycast = 0x0002;
inline constexpr DWORD gaa_flag_skip_multicast = 0x0004;
inline constexpr DWORD gaa_flag_skip_dns_server = 0x0008;
inline constexpr DWORD gaa_flag_include_prefix = 0x0010;
inline constexpr DWORD gaa_flag_include_gateways = 0x0080;

inline constexpr DWORD if_type_other = 1;
inline constexpr DWORD if_type_ethernet_csmacd = 6;
inline constexpr DWORD if_type_ppp = 23;
inline constexpr DWORD if_type_software_loopback = 24;
inline constexpr DWORD if_type_ieee80211 = 71;
inline constexpr DWORD if_type_tunnel = 131;

enum class IfOperStatus : std::uint32_t { Up = 1, Down = 2 };

struct IpAddress {
  AddressFamily family = AddressFamily::Unspec;
  std::array<std::uint8_t, 16> bytes{};  // network order; IPv4 uses the first four
  std::uint32_t scope_id = 0;            // IPv6 only
};

struct UnicastAddress {
  IpAddress address;
  std::uint8_t on_link_prefix_length = 0;
};

struct IpAdapterAddresses {
  std::uint32_t if_index = 0;
  std::uint32_t ipv6_if_index = 0;
  std::string adapter_name;
  std::u16string description;
  std::u16string friendly_name;
  DWORD if_type = if_type_other;
  IfOperStatus oper_status = IfOperStatus::Down;
  std::uint32_t mtu = 0;
  std::vector<UnicastAddress> unicast;
  std::vector<IpAddress> gateways;
  std::uint32_t linux_device_type = 0;
  bool linux_virtual = false;
};

// GetAdaptersAddresses for `family` (Unspec: both). Adapters without an address of the family
// are still listed, as Windows does.
std::expected<std::vector<IpAdapterAddresses>, DWORD> get_adapters_addresses(AddressFamily family,
                                                                             DWORD flags);

// setsockopt(IPPROTO_IP, IP_UNICAST_IF): pins the socket's outgoing IPv4 traffic to the
// interface whose index is given in network byte order (0 removes the pin). Done here with
// SO_BINDTOIFINDEX, which needs CAP_NET_RAW on this platform. Returns 0, or -1 (SOCKET_ERROR)
// with the last error set (wsaeacces without the privilege, wsaenotsock, wsaeinval).
int setsockopt_ip_unicast_if(NativeSocket socket, std::uint32_t if_index_network_order);

}  // namespace mw::win
