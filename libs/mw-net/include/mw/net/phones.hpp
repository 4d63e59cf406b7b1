// Phones found on the local network, as the connection supervisor keeps and publishes them,
// and the browse that finds them. The browse itself (multicast DNS) is not this component's:
// the supervisor starts it through a PhoneBrowser, so that it can run, and be tested, without
// a responder on the machine.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "mw/base/channel.hpp"
#include "mw/discovery/error.hpp"

namespace mw::net {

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
};
struct BrowseLost {
  std::string service_name;
};
using BrowseEvent = std::variant<BrowseFound, BrowseLost>;

// Starts browsing one service type; the queue closes when the browse ends.
using PhoneBrowser = std::function<std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError>(
    const std::string& service_type)>;

}  // namespace mw::net
