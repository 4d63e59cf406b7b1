// A small multicast DNS responder and browser (RFC 6762, RFC 6763) that runs inside the
// program, on its own thread: no system daemon is needed.
//
// It speaks IPv4 multicast on 224.0.0.251. Registered services are probed briefly, announced
// twice, answered for until the responder stops, and withdrawn with goodbye records (TTL 0).
// A browse queries for one service type with growing intervals, caches what it hears, resolves
// every instance (SRV, then the target's A/AAAA records) and reports on a channel.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/address_v4.hpp>

#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/discovery/error.hpp"
#include "mw/discovery/mdns_message.hpp"

namespace mw::discovery::mdns {

inline constexpr std::uint16_t kMdnsPort = 5353;
// RFC 6763 section 7.2: the service name (first label without its '_') has at most 15
// characters unless the responder is told otherwise.
inline constexpr std::size_t kDefaultServiceNameLimit = 15;

// One service as registered: what the records announce.
struct ServiceDescription {
  std::string service_type;  // "_name._tcp.local."
  std::string instance;      // instance label, free text
  std::string host_name;     // "host.local."
  std::vector<boost::asio::ip::address_v4> addresses;
  std::uint16_t port = 0;
  std::vector<std::string> txt;  // "key=value" entries
  std::uint32_t host_ttl = 120;  // address records
  std::uint32_t other_ttl = 4500;

  // The instance label escaped ('.' and '\' preceded by '\'), a dot, then the service type.
  std::string full_name() const;

  friend bool operator==(const ServiceDescription&, const ServiceDescription&) = default;
};

// A TXT entry is "key=value" (or a bare key) of at most 255 bytes, its key non-empty printable
// ASCII without '='.
std::expected<void, std::string> check_txt_entry(std::string_view entry);

// The records of a registered service: PTR from the type (and from the service enumeration
// name), SRV, TXT and one A record per address; `goodbye` gives them TTL 0.
// Fails when the description breaks the rules (names, TXT entries, the service-name limit).
std::expected<std::vector<ResourceRecord>, std::string> service_records(
    const ServiceDescription& service, std::size_t service_name_limit, bool goodbye = false);

// What a browse reports, in this order for a service: SearchStarted once, ServiceFound when
// an instance is first seen, ServiceResolved (again whenever its port or addresses change),
// ServiceRemoved when it leaves, SearchStopped when the responder stops.
struct ResponderEvent {
  enum class Kind { SearchStarted, ServiceFound, ServiceResolved, ServiceRemoved, SearchStopped };
  Kind kind = Kind::SearchStarted;
  std::string service_type;
  std::string full_name;
  std::uint16_t port = 0;
  std::vector<boost::asio::ip::address> addresses;  // IPv4 ones first

  friend bool operator==(const ResponderEvent&, const ResponderEvent&) = default;
};

struct ResponderOptions {
  std::uint16_t port = kMdnsPort;
  // Addresses of the interfaces to speak on. Empty: every usable adapter address, or, when
  // there is none, whatever interface the system routes multicast through.
  std::vector<boost::asio::ip::address_v4> interfaces;
  // How often timers (queries, announcements, expiry) are looked at.
  Clock::duration tick = std::chrono::milliseconds(50);
  // How long a service whose SRV record is known waits for an address before it is reported
  // resolved without one.
  Clock::duration resolve_wait = std::chrono::seconds(1);
};

class Responder {
 public:
  // Opens the socket, joins the group and starts the responder's thread.
  static std::expected<std::shared_ptr<Responder>, DiscoveryError> start(ResponderOptions options = {});

  // Withdraws what is registered, ends every browse stream and joins the thread.
  ~Responder();
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  // Longest service name (1 to 63) that register_service accepts.
  std::expected<void, DiscoveryError> set_service_name_limit(std::size_t limit);

  // Announces the service and answers for it until the responder stops.
  std::expected<void, DiscoveryError> register_service(const ServiceDescription& service);

  // Starts browsing one service type ("_name._tcp.local."). The stream ends when the responder
  // stops.
  std::expected<Receiver<ResponderEvent>, DiscoveryError> browse(std::string_view service_type);

  // Same as the destructor, callable earlier; idempotent.
  void stop();

  struct Impl;

 private:
  explicit Responder(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace mw::discovery::mdns
