// --doctor [ip[:port]]: explains why the phone does not connect. It shows this PC's own
// addresses, the route toward the phone and the adapters, then probes the given phone address
// or listens for phones advertising themselves, and ends with numbered findings.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/app/output.hpp"
#include "mw/base/clock.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/discovery/mdns_responder.hpp"

namespace mw::app {

enum class DoctorRoute { Direct = 0, TakenOver = 1, NoRoute = 2 };
enum class DoctorProbe { Closed = 0, Open = 1, NotProbed = 2 };

struct DoctorReport {
  std::vector<discovery::Ipv4> own;
  DoctorRoute route = DoctorRoute::NoRoute;
  std::string route_source;  // with TakenOver
  std::optional<std::string> target;
  DoctorProbe probe = DoctorProbe::NotProbed;
  std::vector<std::string> advertised;
  bool target_probed = false;
  std::vector<discovery::AdapterAddress> adapters;
};

// "a.b.c.d:port", "[v6]:port", then a bare IPv4 or IPv6 address on port 8765.
std::optional<boost::asio::ip::tcp::endpoint> parse_doctor_target(std::string_view text);

// Prints the report and its findings; the result is the exit status (1 with findings).
int print_doctor_report(const DoctorReport& report, const LoopOutput& output);

struct DoctorSettings {
  Clock::duration browse_window = std::chrono::seconds(7);
  Clock::duration probe_limit = std::chrono::milliseconds(1200);
  discovery::mdns::ResponderOptions browse_options;
};

boost::asio::awaitable<int> run_doctor(std::optional<std::string> target, LoopOutput output,
                                       DoctorSettings settings = {});

}  // namespace mw::app
