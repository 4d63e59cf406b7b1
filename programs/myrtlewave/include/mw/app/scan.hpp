// --scan [subnet]: looks for phones listening on the phone port in one /24, or in the /24 of
// each LAN address of this PC, and prints how to connect to each one found.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/awaitable.hpp>

#include "mw/app/output.hpp"
#include "mw/base/clock.hpp"

namespace mw::app {

struct ScanSettings {
  // This PC's LAN addresses (the seeds without an argument).
  std::function<std::vector<std::string>()> lan_addresses;
  std::uint16_t port = 8765;
  Clock::duration host_limit = std::chrono::milliseconds(1200);
  std::size_t permits = 128;
};
ScanSettings system_scan_settings();

// The exit status: 0 when some seed found a host, else 1.
boost::asio::awaitable<int> run_scan(std::optional<std::string> subnet, LoopOutput output,
                                     ScanSettings settings = system_scan_settings());

}  // namespace mw::app
