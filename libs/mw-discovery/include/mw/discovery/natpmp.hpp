// NAT-PMP (RFC 6886) client: asks the home router to forward the knock port so that a phone
// outside the network can reach this PC, and learns the router's public address to offer
// with it.
//
// One exchange sends two requests from one socket to the gateway's port 5351: the external
// address (opcode 0) and a TCP mapping (opcode 2, the knock listener speaks TCP) for the
// port, lifetime 1800 s. Both answers must arrive from the gateway within one 2 s wait and pass
// their checks; there is no retransmission. A success is remembered for 1500 s, but only for
// the gateway that granted it.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>

#include "mw/base/clock.hpp"
#include "mw/discovery/adapters.hpp"

namespace mw::discovery {

inline constexpr std::uint16_t kNatPmpPort = 5351;
inline constexpr std::uint8_t kNatPmpOpAddress = 0;
inline constexpr std::uint8_t kNatPmpOpMapTcp = 2;
inline constexpr std::uint32_t kNatPmpLifetime = 1800;
inline constexpr std::chrono::seconds kMappingReuse{1500};

struct PortMapping {
  Ipv4 external_address;
  std::uint16_t external_port = 0;
  friend bool operator==(const PortMapping&, const PortMapping&) = default;
};

// ---- the wire ------------------------------------------------------------------------------

// The 12-byte mapping request (version 0, opcode, reserved, internal = suggested = port,
// lifetime 1800) and the 2-byte address request.
std::array<std::uint8_t, 12> natpmp_mapping_request(std::uint8_t opcode, std::uint16_t port);
std::array<std::uint8_t, 2> natpmp_address_request();

// The mapped external port when `answer` is a successful mapping answer to `opcode` for
// `port`: at least 16 bytes, version 0, opcode 128 + opcode, result 0, that internal port, and
// a mapped port other than 0.
std::optional<std::uint16_t> check_mapping_answer(std::span<const std::uint8_t> answer, std::uint8_t opcode,
                                                  std::uint16_t port);
// The external address when `answer` is a successful address answer: at least 12 bytes,
// version 0, opcode 128, result 0, an address other than 0.0.0.0.
std::optional<Ipv4> check_address_answer(std::span<const std::uint8_t> answer);

// ---- the exchange ----------------------------------------------------------------------------

// The gateway to ask: the first IPv4 gateway other than 0.0.0.0 of the first adapter that is
// not software loopback (24), not a tunnel (131) and not a VPN or proxy by its description.
std::optional<Ipv4> find_natpmp_gateway(std::span<const win::IpAdapterAddresses> adapters);

// One exchange with gateway:gateway_port; the wait for both answers is bounded by `limit`
// as a whole. Any datagram that is not from the gateway or fails its checks ends it with
// nothing.
std::optional<PortMapping> natpmp_request(const Ipv4& gateway, std::uint16_t gateway_port, std::uint16_t port,
                                          Clock::duration limit = std::chrono::seconds(2));

struct NatPmpSettings {
  std::uint16_t gateway_port = kNatPmpPort;
  Clock::duration limit = std::chrono::seconds(2);
};

// The mapping for `port` through this PC's gateway: from the cache while it is fresh and was
// made by that same gateway, else by one exchange (a success replaces the cache, a failure
// leaves it). Nothing without a gateway, whatever the cache holds. Blocks up to the limit.
std::optional<PortMapping> map_port_natpmp(std::uint16_t port, NatPmpSettings settings = {});
// The same with the adapter list given (the gateway search is the only use of it).
std::optional<PortMapping> map_port_natpmp(std::span<const win::IpAdapterAddresses> adapters, std::uint16_t port,
                                           NatPmpSettings settings = {});

// The cached mapping while it is fresh, without asking anyone: what a rendezvous registration
// offers as its mapped candidate between exchanges.
std::optional<PortMapping> cached_port_mapping();

// Empties the process-wide cache (tests start from nothing).
void forget_port_mapping();

}  // namespace mw::discovery
