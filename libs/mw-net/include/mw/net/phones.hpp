// Phones found on the local network, as the connection supervisor keeps and publishes them,
// and the browse that finds them. The browse itself (multicast DNS) belongs to mw-discovery:
// the supervisor starts it through a PhoneBrowser, so that it can run, and be tested, without
// a responder on the machine.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include <boost/asio/any_io_executor.hpp>

#include "mw/base/channel.hpp"
#include "mw/discovery/error.hpp"
#include "mw/discovery/mdns.hpp"

namespace mw::net {

// The browse's own types: one phone found, and what the browse reports about it.
using discovery::BrowseEvent;
using discovery::BrowseFound;
using discovery::BrowseLost;
using discovery::DiscoveredPhone;

// Starts browsing one service type, its reports handled on `executor`; the queue closes when
// the browse ends.
using PhoneBrowser = std::function<std::expected<Receiver<BrowseEvent>, discovery::DiscoveryError>(
    const boost::asio::any_io_executor& executor, const std::string& service_type)>;

}  // namespace mw::net
