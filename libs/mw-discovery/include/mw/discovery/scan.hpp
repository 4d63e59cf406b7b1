// Looking for a phone over plain TCP: whether a remembered address still answers, and which
// host of a /24 network accepts connections on the phone's session port. A probe only opens a
// connection and closes it at once; no byte is sent.
//
// The connect underneath leaves from the local adapter that shares the target's network
// (never a virtual, VPN or proxy adapter) and otherwise takes the system's default route; the
// dialler uses the same connect without a time limit.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/base/clock.hpp"
#include "mw/discovery/adapters.hpp"

namespace mw::discovery {

// Time limits and parallelism of the probes. The defaults are the product's; tests shorten
// them.
struct ProbeLimits {
  Clock::duration address_timeout = std::chrono::milliseconds(2500);  // probe_address
  Clock::duration host_timeout = std::chrono::milliseconds(250);      // each host of a scan
  std::size_t scan_permits = 128;  // connection attempts of one scan open at the same time
};

// ---- connecting ------------------------------------------------------------------------------

// The adapter to leave from toward an IPv4 host: among the real adapters (not virtual, not
// 127.0.0.1, not 169.254.x.x) whose network holds the host, the longest prefix, and of equally
// long ones the one listed last. Absent when none holds it.
std::optional<AdapterAddress> pick_source_adapter(const Ipv4& host,
                                                  std::span<const AdapterAddress> records);

// A TCP connection to host:port. A dotted IPv4 host on one of the PC's networks is reached
// from that adapter's address (the socket is also pinned to the adapter where the system
// allows it); names, IPv6 texts and hosts on no local network take the ordinary route. No
// time limit of its own.
boost::asio::awaitable<std::expected<boost::asio::ip::tcp::socket, std::error_code>>
connect_from_interface(std::string host, std::uint16_t port);

// True when connect_from_interface connected within `limit` (measured from the call); the
// connection is closed at once. Errors and the expired limit give false.
boost::asio::awaitable<bool> connect_with_timeout(Clock::duration limit, std::string host,
                                                  std::uint16_t port);

// ---- probes ----------------------------------------------------------------------------------

// The permits of one scan: how many of its probes may be connecting at the same time. Copies
// share the same permits.
class PermitCounter {
 public:
  PermitCounter(const boost::asio::any_io_executor& executor, std::size_t permits);

  // Waits for a permit; false when the counter is closed.
  boost::asio::awaitable<bool> acquire();
  // Gives one permit back.
  void release();
  // Makes every pending and later acquire fail.
  void close();

 private:
  struct Impl;
  std::shared_ptr<Impl> impl_;
};

// `host` when a TCP connection to host:port opens within limits.address_timeout (2.5 s).
boost::asio::awaitable<std::optional<std::string>> probe_address(std::string host,
                                                                 std::uint16_t port,
                                                                 ProbeLimits limits = {});

// The lowest-numbered host of the /24 named by `network` (as parse_subnet24 reads it) that
// accepts a TCP connection on `port` within limits.host_timeout; nothing when none does or
// the text is not a network. Every probe runs to its end, so the answer is the lowest
// responder, not the quickest.
boost::asio::awaitable<std::optional<std::string>> scan_subnet(std::string network,
                                                               std::uint16_t port,
                                                               ProbeLimits limits = {});

// Probes every host (at most `permits` connecting at once, each within `limit` from its
// permit) and gives those that accepted, in the order of `hosts`.
boost::asio::awaitable<std::vector<std::string>> scan_hosts(std::vector<std::string> hosts, std::uint16_t port,
                                                            Clock::duration limit, std::size_t permits);

// One probe of a scan: takes a permit (nothing when the counter is closed), then tries to
// connect within `limit`, which starts only once the permit is held.
boost::asio::awaitable<std::optional<std::string>> probe_host(std::string host,
                                                              Clock::duration limit,
                                                              PermitCounter counter,
                                                              std::uint16_t port);

}  // namespace mw::discovery
