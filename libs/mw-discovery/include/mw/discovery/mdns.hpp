// Phones found by multicast DNS, and this PC announced the same way so that the phone app can
// list it.
//
// Browsing hands the responder's reports to the connection code as BrowseEvents on a queue;
// the queue closes when the responder stops, and the caller starts a new browse. Advertising
// registers one service for the whole run of the program and withdraws it when the handle goes.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "mw/base/channel.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/error.hpp"
#include "mw/discovery/mdns_responder.hpp"

namespace mw::discovery {

inline constexpr std::string_view kPhoneServiceType = "_myrtlewave._tcp.local.";
inline constexpr std::string_view kComputerServiceType = "_myrtlewave-computer._tcp.local.";
inline constexpr std::uint16_t kComputerServicePort = 8766;
// The computer's service name has 19 characters, more than the usual 15.
inline constexpr std::size_t kComputerServiceNameLimit = 30;

// One phone found by browsing.
struct DiscoveredPhone {
  std::string service_name;         // full service instance name: the phone's identity
  std::string name;                 // display name: service_name up to its first '.'
  std::optional<std::string> host;  // address to dial, absent when the service has none
  std::uint16_t port = 0;
  friend bool operator==(const DiscoveredPhone&, const DiscoveredPhone&) = default;
};

struct BrowseFound {
  DiscoveredPhone phone;
  friend bool operator==(const BrowseFound&, const BrowseFound&) = default;
};
struct BrowseLost {
  std::string service_name;
  friend bool operator==(const BrowseLost&, const BrowseLost&) = default;
};
using BrowseEvent = std::variant<BrowseFound, BrowseLost>;

// Keeps this PC announced while held; the last copy to go withdraws it.
struct AdvertisementHandle {
  std::string full_name;  // escaped instance name, a dot, the service type
  std::shared_ptr<mdns::Responder> responder;
};

// The phone of a resolved service: the instance label up to its first unescaped dot, shown
// unescaped (RFC 6763 section 4.3), and the first IPv4 address (else the first address) as host.
DiscoveredPhone discovered_phone(std::string_view full_name, std::uint16_t port,
                                 std::span<const boost::asio::ip::address> addresses);

// What a responder report becomes on the browse queue; nothing for the reports that only
// tell how the search goes.
std::optional<BrowseEvent> browse_event_for(const mdns::ResponderEvent& event);

// Starts a responder, browses `service_type` and spawns browse_phones on `executor`. The
// options exist for tests; the product uses the defaults (port 5353, every usable adapter).
std::expected<Receiver<BrowseEvent>, DiscoveryError> start_phone_browse(
    const boost::asio::any_io_executor& executor, std::string_view service_type,
    mdns::ResponderOptions options = {});

// Forwards the responder's reports until its stream ends, then releases the responder and
// closes the queue. Reports for a queue nobody reads any more are dropped.
boost::asio::awaitable<void> browse_phones(std::shared_ptr<mdns::Responder> responder,
                                           Receiver<mdns::ResponderEvent> events,
                                           Sender<BrowseEvent> queue);

// The description of this PC's service. The announced address is the system's primary one
// when it is usable, otherwise the first usable one, or none when nothing is usable. Fails
// when a TXT entry breaks the responder's rules.
std::expected<mdns::ServiceDescription, DiscoveryError> register_computer_service(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform);
std::expected<mdns::ServiceDescription, DiscoveryError> register_computer_service(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform, std::span<const Ipv4> usable, std::optional<Ipv4> primary);

// Starts a responder and registers this PC with it. Blocks only until the responder has taken
// the registration.
std::expected<AdvertisementHandle, DiscoveryError> advertise_computer(
    std::string_view instance, std::string_view pc_id, std::string_view pc_name,
    std::string_view platform, mdns::ResponderOptions options = {});

}  // namespace mw::discovery
