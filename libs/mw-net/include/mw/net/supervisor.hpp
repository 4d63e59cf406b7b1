// The connection supervisor: the one long-lived task that owns the PC's side of the phone
// connection. It decides whom to dial and when, starts and supersedes sessions, turns each
// session's ending into a status and a retry, keeps the list of phones the browse found, runs
// the probe sweeps that look for a phone without a command, and records pairing facts in its
// copy of the token store.
#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"
#include "mw/net/phones.hpp"
#include "mw/net/session.hpp"

namespace mw::net {

class TokenStore;

// ---- dial targets ------------------------------------------------------------------------------

namespace target {
struct Phone {
  DiscoveredPhone phone;
  friend bool operator==(const Phone&, const Phone&) = default;
};
struct Address {
  std::string host;
  std::string label;  // always address_label(host)
  std::uint16_t port = 0;
  friend bool operator==(const Address&, const Address&) = default;
};
}  // namespace target

using DialTarget = std::variant<target::Phone, target::Address>;

// "iPhone (<host>)": the display name of a target known only by its address.
std::string address_label(std::string_view host);
// A Phone's name, an Address's label.
std::string display_text(const DialTarget& target);
// (host, port); a Phone without a host has none.
std::optional<std::pair<std::string, std::uint16_t>> target_address(const DialTarget& target);

// ---- what the supervisor uses from the machine --------------------------------------------------

using ConnectResult = std::expected<boost::asio::ip::tcp::socket, std::error_code>;
using ConnectFn = std::function<boost::asio::awaitable<ConnectResult>(std::string host,
                                                                      std::uint16_t port)>;
using ProbeFn = std::function<boost::asio::awaitable<std::optional<std::string>>(
    std::string address, std::uint16_t port)>;

struct SupervisorTimings {
  Clock::duration retry_after_failure = std::chrono::seconds(3);
  Clock::duration retry_after_refusal = std::chrono::seconds(60);  // busy, or disconnected
  Clock::duration tick = std::chrono::seconds(5);
  Clock::duration browse_retry = std::chrono::seconds(10);
  Clock::duration dial_timeout = std::chrono::seconds(8);
  SessionTimings session;
};

// The network facilities of the supervisor. The defaults are the real ones; tests replace them
// so that nothing leaves loopback.
struct NetworkServices {
  PhoneBrowser browse;
  // Interface-bound connect (falls back to the default route in the dialler).
  ConnectFn connect_from_interface;
  // The ordinary connect: name resolution and system routing.
  ConnectFn connect_ordinary;
  ProbeFn probe_address;
  ProbeFn scan_subnet;
  std::function<std::vector<std::string>()> local_ipv4_texts;
  std::function<bool()> on_phone_hotspot;
  std::function<bool(std::string_view)> is_lan_address;
  // Called with what the supervisor's task threw, before its channels close. The default logs
  // it and calls std::terminate, so that the crash report tells of it.
  std::function<void(std::exception_ptr)> on_task_failure;
  SupervisorTimings timings;
};

NetworkServices default_network_services();

// Resolves the name and connects the ordinary way.
boost::asio::awaitable<ConnectResult> connect_ordinary(std::string host, std::uint16_t port);

// ---- dialling and adoption ---------------------------------------------------------------------

// What a session task needs besides its connection.
struct SessionTask {
  NetworkConfig config;
  std::optional<std::string> token;
  std::string pc_id;
  std::string pc_name;
  EventSender events;
  StatusSender status;
  Sender<SessionReport> reports;
  Receiver<Bytes> outbound;
  SessionTimings timings;
};

// Connects (interface-bound, then the default route, all within `dial_timeout`), runs the
// session and reports SessionEnded, also when something in it threw (then Ended, and the
// exception's text goes to the log).
boost::asio::awaitable<void> dial_phone(SessionTask task, DialTarget target, std::string key,
                                        ConnectFn bound, ConnectFn ordinary,
                                        Clock::duration dial_timeout);

// Runs the session on a connection the phone opened and reports SessionEnded, as dial_phone.
boost::asio::awaitable<void> run_adopted_session(SessionTask task, command::AdoptSession adopt);

// Addresses worth scanning: drops 0.0.0.0, 100.64.0.0/10, 169.254.0.0/16 and 198.18.0.0/15.
std::vector<std::string> filter_scan_addresses(std::span<const std::string> addresses);

// The discovered phone to dial without a command: the first, in list order, that holds a
// pairing token; else the first at all. Phones that open their sessions themselves are never
// dialled from a browse result. Null when none qualifies.
const DiscoveredPhone* phone_to_dial(std::span<const DiscoveredPhone> phones, const TokenStore& store);

// Seconds between subnet scans after `misses` fruitless sweeps.
std::uint32_t scan_interval_seconds(std::uint32_t misses);

// ---- entry point -------------------------------------------------------------------------------

// Creates the handle's channels and starts the supervisor as a detached task on `executor`.
// The events go through `events`, which the caller made (new_event_sender) and subscribed to
// beforehand, so that no early event is lost.
NetworkHandle start_network(const boost::asio::any_io_executor& executor, NetworkConfig config,
                            NetworkServices services, EventSender events);
// As above with a hub of its own: subscribers see the events sent after they subscribed.
NetworkHandle start_network(const boost::asio::any_io_executor& executor, NetworkConfig config,
                            NetworkServices services = default_network_services());

}  // namespace mw::net
