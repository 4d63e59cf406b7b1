// The PC's own view of its network: adapters and their IPv4 addresses, which of them are
// virtual (loopback, tunnels, VPN and proxy adapters, whose addresses are never offered to a
// phone), which local address the system would use toward a target, and the small parsers of
// address text shared by the connection code and the main program.
//
// Every function queries the system afresh (nothing is cached), may be called from any thread
// and, bind_any_udp apart, never reports an error: a failed query is an empty list or an
// absent value. The pure forms that take an adapter list exist so the decisions can be checked
// against adapters this machine does not have.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "mw/discovery/error.hpp"
#include "mw/win/adapters.hpp"

namespace mw::discovery {

using Ipv4 = boost::asio::ip::address_v4;

// One IPv4 unicast address of one local adapter.
struct AdapterAddress {
  std::uint32_t if_index = 0;
  Ipv4 address;
  std::uint8_t prefix_len = 0;  // on-link prefix length, as the system reports it
  bool is_virtual = false;      // loopback, tunnel, VPN or proxy adapter

  friend bool operator==(const AdapterAddress&, const AdapterAddress&) = default;
};

// Descriptions that mark VPN and proxy software (matched as lower-case substrings, in order).
inline constexpr std::array<std::string_view, 12> kVirtualAdapterPatterns = {
    "tun",      "tap",     "wintun", "wireguard",   "openvpn", "clash",
    "mihomo",   "sing-box", "singbox", "v2ray", "shadowsocks", "vpn"};

enum class Ipv6Scope { Multicast, LinkLocal, UnspecifiedOrLoopback, UniqueLocal, Global };

// Outcome of route_goes_through; the numeric codes are passed on unchanged by the main program.
enum class RouteCheck : std::uint8_t { Listed = 0, NotListed = 1, NoRoute = 2 };

// ---- adapters --------------------------------------------------------------------------------

// Every IPv4 address of every adapter, in the system's order; empty on any failure.
std::vector<AdapterAddress> list_adapters();
// The same from an adapter list already fetched.
std::vector<AdapterAddress> adapter_addresses(std::span<const win::IpAdapterAddresses> adapters);

// True when the description names VPN or proxy software (see kVirtualAdapterPatterns; only
// A to Z are lower-cased). An empty description is never virtual.
bool is_virtual_adapter(std::string_view description);

// Addresses worth offering to a phone: not virtual, not 127.0.0.1, not 169.254.x.x.
std::vector<Ipv4> usable_ipv4_addresses();
std::vector<Ipv4> usable_ipv4_addresses(std::span<const AdapterAddress> records);

// usable_ipv4_addresses as dotted texts; when there is none, primary_local_ip unless it is in
// 127.x.x.x.
std::vector<std::string> local_ipv4_texts();
std::vector<std::string> local_ipv4_texts(std::span<const Ipv4> usable, std::optional<Ipv4> primary);

// Global IPv6 addresses of the non-virtual adapters, compressed form, without repeats.
std::vector<std::string> global_ipv6_texts();
std::vector<std::string> global_ipv6_texts(std::span<const win::IpAdapterAddresses> adapters);
Ipv6Scope classify_ipv6(const std::array<std::uint8_t, 16>& octets);

// The local address the system would use toward the internet, if any.
std::optional<Ipv4> primary_local_ip();

// Directed broadcast address of each real adapter, then 255.255.255.255; never empty.
std::vector<Ipv4> broadcast_targets(std::span<const AdapterAddress> records);

// True when the PC holds an address of a phone's personal hotspot (172.20.10.x).
bool on_phone_hotspot();
bool on_phone_hotspot(std::span<const std::string> local_texts);

// ---- address text ------------------------------------------------------------------------------

// Whether a stored or typed phone address is worth dialling: a dotted IPv4 address that is
// not loopback, link-local, 0.0.0.0 or the broadcast address.
bool is_lan_address(std::string_view text);

// The 254 hosts of the /24 named by "a.b.c" or "a.b.c.d" (without d itself); empty when the
// text is not such a network.
std::vector<std::string> parse_subnet24(std::string_view text);

// "host:port" or "host" (then `default_port`). A bare IPv6 address is never split at its
// colons; "[v6]" and "[v6]:port" give the address without its brackets.
std::optional<std::pair<std::string, std::uint16_t>> parse_host_port(std::string_view text,
                                                                     std::uint16_t default_port);

// ---- sockets and routes ------------------------------------------------------------------------

// An interface index in network byte order, as setsockopt_ip_unicast_if takes it.
std::uint32_t to_network_order(std::uint32_t value);

// Pins a socket's outgoing IPv4 traffic to one interface; on failure says so on standard error
// and leaves the socket on the default route.
void pin_socket_to_interface(win::NativeSocket native_socket, std::uint32_t if_index);

// The local IPv4 address the system picks toward `target` (nothing is sent); absent when there
// is no route, or when that address would be IPv6.
std::optional<Ipv4> local_address_toward(const boost::asio::ip::udp::endpoint& target);

// 127.0.0.1, then the sources toward 1.1.1.1:80 and 8.8.8.8:53 when present, not link-local
// and not yet listed.
std::vector<Ipv4> default_route_sources();

RouteCheck route_goes_through(const boost::asio::ip::udp::endpoint& target,
                              std::span<const Ipv4> addresses);

// A UDP socket bound to 0.0.0.0 with a port of the system's choice.
std::expected<boost::asio::ip::udp::socket, std::error_code> bind_any_udp(
    const boost::asio::any_io_executor& executor);

// A NUL-terminated UTF-16 text (at most 1025 units are read) as UTF-8, unpaired surrogates
// replaced; null gives "".
std::string wide_to_text(const char16_t* text);

}  // namespace mw::discovery
