// What the main program tells the user about the phone connection: the console state lines,
// the tray's status text, the short verdict and the full report on why no phone is connected.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/ip/udp.hpp>

#include "mw/net/network.hpp"

namespace mw::app {

// The explanation of an Offline reason. An unknown reason is first logged on standard error.
std::string failure_reason_text(std::string_view reason);

// The console state line (several lines for InUse) and the tray's status text.
std::string status_line(const net::ConnectionStatus& status, bool video_arrived);
std::string tray_status_text(const net::ConnectionStatus& status, bool video_arrived);
// The hint printed under every Offline state line.
std::string offline_hint_line();

namespace route {
struct Direct {
  friend bool operator==(const Direct&, const Direct&) = default;
};
struct Tunnel {
  boost::asio::ip::address_v4 source;
  friend bool operator==(const Tunnel&, const Tunnel&) = default;
};
struct Undetermined {
  friend bool operator==(const Undetermined&, const Undetermined&) = default;
};
}  // namespace route
using RouteVerdict = std::variant<route::Direct, route::Tunnel, route::Undetermined>;

// The machine's view used by diagnose_route; the defaults ask the system.
struct RouteProbe {
  std::function<std::vector<boost::asio::ip::address_v4>()> own_source_addresses;
  std::function<std::optional<boost::asio::ip::address_v4>(const boost::asio::ip::udp::endpoint&)>
      local_address_toward;
};
RouteProbe system_route_probe();

// Where the route toward the last successful address leaves this PC.
RouteVerdict diagnose_route(const net::ConnectionDiagnostics& diagnosis,
                            const RouteProbe& probe = system_route_probe());

// The short verdict for the tray.
std::string verdict_text(const net::ConnectionDiagnostics& diagnosis, const RouteVerdict& route);

// The full report; `chinese` picks the language.
std::string connection_status_report(const net::ConnectionDiagnostics& diagnosis,
                                     const RouteVerdict& route, bool chinese);

// "MEASURED …" when the phone sends clearly less than it claims; nothing otherwise.
std::optional<std::string> measured_rate_verdict(double claimed_fps, double claimed_kbps,
                                                 double measured_fps, double measured_kbps,
                                                 double seconds, std::uint64_t units);

}  // namespace mw::app
