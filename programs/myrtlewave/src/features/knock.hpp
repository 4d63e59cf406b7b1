// The knock listener on TCP 8766: a phone that opens a session itself (PhoneHello) is handed to
// the connection supervisor; a bare knock makes the PC dial the phone back on 8765.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/address.hpp>

#include "mw/app/app_context.hpp"
#include "mw/app/output.hpp"
#include "mw/base/clock.hpp"
#include "mw/discovery/adapters.hpp"
#include "mw/net/network.hpp"

namespace mw::app {

struct KnockConfig {
  // "::" listens on every interface of both families (the PC also registers its IPv6
  // addresses for this port); where IPv6 is unavailable it listens on every IPv4 interface.
  std::string listen_address = "::";
  std::uint16_t port = 8766;
  std::uint16_t phone_port = 8765;
  Clock::duration first_frame_window = std::chrono::milliseconds(500);
  Clock::duration dial_back_spacing = std::chrono::seconds(2);
  Clock::duration accept_backoff = std::chrono::milliseconds(200);
  // This PC's id; the default reads the token store.
  std::function<std::string()> pc_id;
  // Whether the store holds a pairing token for the phone id or the name key; the default
  // reads the token store file anew.
  std::function<bool(std::string_view phone_id, std::string_view name_key)> is_paired;
  // The adapter list for pinning; the default asks the system.
  std::function<std::vector<discovery::AdapterAddress>()> adapters;
  // Told the bound port once listening (tests bind port 0).
  std::function<void(std::uint16_t)> on_listening;
  // Where its lines go.
  LoopOutput output = console_output();
};

// The interface index of the adapter through which `peer` is reached: non-virtual, not
// loopback or link-local, longest matching prefix, the later entry on a tie.
std::optional<std::uint32_t> choose_adapter(std::span<const discovery::AdapterAddress> adapters,
                                            const boost::asio::ip::address_v4& peer);

// The task body; returns only when the port cannot be bound.
boost::asio::awaitable<void> knock_listener(net::NetworkHandle network, KnockConfig config);

// Starts knock_listener on `executor` and returns at once. The task lives until the runtime
// ends; should it die by an exception, `on_failure` gets it.
void spawn_knock_listener(const boost::asio::any_io_executor& executor, net::NetworkHandle network,
                          KnockConfig config = {}, TaskFailureHandler on_failure = {});

// The knock feature's start-up step: the listener on the program's runtime, its death reported
// through the crash path and ending the run.
void start_knock_listener(AppContext& app, const boost::asio::any_io_executor& executor,
                          KnockConfig config);

}  // namespace mw::app
