// The presence beacon: once a second a small JSON datagram with this PC's identity and knock
// port goes to UDP 8767 on every directly attached IPv4 network and to the limited broadcast
// address, so that a phone on the same network learns of the PC without multicast DNS.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/discovery/adapters.hpp"

namespace mw::discovery {

inline constexpr std::uint16_t kBeaconPort = 8767;
inline constexpr std::uint16_t kKnockPort = 8766;

// Quote and backslash escaped, every character below U+0020 a blank, all else copied (no \u
// escapes; UTF-8 passes through byte for byte).
std::string json_escape(std::string_view text);

// {"magic":"myrtlewave-presence","v":1,"id":..,"name":..,"platform":..,"port":N}, no white
// space of its own.
std::string presence_payload(std::string_view id, std::string_view name, std::string_view platform,
                             std::uint16_t port);

// Where and how often the beacon sends. The defaults are the product's; tests aim it at a
// loopback listener instead of the machine's networks.
struct BeaconSettings {
  std::uint16_t port = kBeaconPort;
  // Each cycle ends with `polls` sleeps of `poll`, checking the stop flag before each.
  std::chrono::milliseconds poll{100};
  int polls = 10;
  // The addresses of one cycle, asked afresh each time; empty means
  // broadcast_targets(list_adapters()).
  std::function<std::vector<Ipv4>()> targets;
};

// The running beacon. Releasing it (destruction or release()) sets the stop flag and joins the
// thread, which notices within one poll.
class BeaconHandle {
 public:
  BeaconHandle(std::shared_ptr<std::atomic<bool>> stop, std::thread thread);
  BeaconHandle(BeaconHandle&&) noexcept;
  BeaconHandle& operator=(BeaconHandle&&) noexcept;
  ~BeaconHandle();
  void release();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  std::thread thread_;
};

// Starts the thread "mw-beacon" with the payload for (id, name, platform, 8766). Nothing when
// the socket, its broadcast option or the thread cannot be had; the reason is not kept.
std::optional<BeaconHandle> start_presence_beacon(std::string_view id, std::string_view name,
                                                  std::string_view platform, BeaconSettings settings = {});

}  // namespace mw::discovery
