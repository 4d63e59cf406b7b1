// Remote reach: how a phone outside this PC's network finds it and gets to it.
//
// Registration: while the program runs, a thread tells the rendezvous service every 30 seconds
// who this PC is and how it can be reached directly, proving itself with the rendezvous secret;
// at shutdown the program tells the service the PC is going offline.
//
// Relay attach: a thread keeps one control connection to the relay next to the rendezvous
// service, proves the same secret, learns the phone-facing port the relay opened for this PC
// and, once a phone connects there, splices the phone's bytes to this PC's own knock listener
// on loopback, so the phone runs the ordinary phone-initiated session.
//
// No line written here ever shows the secret or a proof. An http:// base URL sends the secret
// in clear: that is the caller's choice of URL.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "mw/win/adapters.hpp"

namespace mw::net {

// Where remote reach writes its lines (one line per call, no line feed); standard output when
// empty.
using LineSink = std::function<void(std::string_view)>;

// ---- registration ------------------------------------------------------------------------------

inline constexpr std::string_view kDefaultRendezvousUrl = "https://rendezvous.myrtlewave.app/myrtlewave/rendezvous";
inline constexpr std::uint16_t kKnockPort = 8766;

// One way to reach this PC; the members in wire order.
struct RendezvousCandidate {
  std::string kind = "direct";
  std::string host;  // an IP address in its standard text form
  std::uint16_t port = 0;
  std::optional<std::string> token;  // never set by this PC; left out of the body when absent

  friend bool operator==(const RendezvousCandidate&, const RendezvousCandidate&) = default;
};

struct RegisterBody {
  std::string pc_id;
  std::string name;
  std::string platform;
  std::vector<RendezvousCandidate> candidates;
  double ts = 0;  // seconds since 2001-01-01T00:00:00Z
  std::string secret;
};

// Compact JSON, members in wire order: pcId, name, platform, candidates, ts, secret.
std::string encode_register_body(const RegisterBody& body);
// {"pcId":…,"secret":…}
std::string encode_offline_body(std::string_view pc_id, std::string_view secret);

// Seconds since 2001-01-01T00:00:00Z of a FILETIME (100 ns units since 1601); 0.0 for a time
// before 1970.
double rendezvous_ts(std::uint64_t file_time);
// The same of the system clock now.
double rendezvous_ts_now();

// MYRTLEWAVE_RENDEZVOUS_URL when it is set, valid UTF-8 and not empty (taken as it is, not
// trimmed); otherwise kDefaultRendezvousUrl.
std::string rendezvous_base_url();
// The base without any trailing '/', then `path` ("/register" or "/offline").
std::string rendezvous_url(std::string_view base, std::string_view path);

// A port mapping the gateway made for the knock port: its external address and port.
struct MappedKnockPort {
  std::string external_address;
  std::uint16_t external_port = 0;
};
using KnockPortMapper = std::function<std::optional<MappedKnockPort>()>;

// The direct candidates: every global IPv6 address of the real adapters on the knock port,
// then the gateway's mapping of the knock port when `map_knock_port` gives one. No token.
std::vector<RendezvousCandidate> candidate_addresses(std::span<const win::IpAdapterAddresses> adapters,
                                                     const std::optional<MappedKnockPort>& mapped);
// The same of this machine's adapters now.
std::vector<RendezvousCandidate> candidate_addresses(const KnockPortMapper& map_knock_port);

using CandidateProvider = std::function<std::vector<RendezvousCandidate>()>;

// Every wait of the registration. A silent service holds one request at most `request_limit`.
struct RendezvousTimings {
  std::chrono::milliseconds request_limit{10'000};
  std::chrono::milliseconds wait_step{250};
  int wait_steps = 120;  // the pause between rounds: 120 steps of 250 ms
};

// Shared by the program and the registration thread; `stop` is the only value written after
// creation.
struct RegisterWorker {
  std::string pc_id;
  std::string name;
  std::string platform;
  std::string secret;
  std::string base_url;
  CandidateProvider candidates;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  RendezvousTimings timings;
  LineSink out;
};

std::shared_ptr<RegisterWorker> new_register_worker(std::string pc_id, std::string name, std::string platform,
                                                    std::string secret, std::string base_url,
                                                    CandidateProvider candidates);

// The worker's identity and secret, fresh candidates and ts of now.
RegisterBody build_register_body(const RegisterWorker& worker);

// The HTTP status of an answer below 400 (also when not 2xx), or the failure text: "status N"
// for an answer of 400 or more, else the HTTP client's own error text.
using RendezvousResult = std::expected<std::uint16_t, std::string>;
RendezvousResult register_with_rendezvous(const RegisterWorker& worker);
RendezvousResult deregister_from_rendezvous(const RegisterWorker& worker);

// The registration thread's body: register, print the outcome, wait, again, until `stop`.
void run_register_loop(std::shared_ptr<RegisterWorker> worker);
// Starts run_register_loop on a thread of its own (std::system_error when it cannot).
std::thread start_register_worker(std::shared_ptr<RegisterWorker> worker);

// ---- relay attach ------------------------------------------------------------------------------

inline constexpr std::uint16_t kDefaultRelayPort = 8788;
// The longest line read from the relay, line feed excluded; its lines are short.
inline constexpr std::size_t kRelayLineLimit = 4096;
// One receive of relayed bytes.
inline constexpr std::size_t kRelayBlock = 16 * 1024;

struct RelayTimings {
  std::chrono::milliseconds connect_limit{10'000};
  std::chrono::milliseconds reply_limit{10'000};
  std::chrono::milliseconds pause_step{250};
  int pause_steps = 20;  // the pause after every attempt: 20 steps of 250 ms
};

struct RelayConfig {
  std::string pc_id;
  std::string secret;
  std::string host;
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  std::uint16_t port = kDefaultRelayPort;
  std::uint16_t local_port = kKnockPort;
  RelayTimings timings;
  LineSink out;
};

// MYRTLEWAVE_RELAY_HOST when set, valid UTF-8 and not empty (unchanged); else the host of the
// rendezvous base URL. Empty: no relay.
std::string relay_host();
// The host of a URL: after "://" (the whole text when there is none), up to the first '/',
// after the last '@'; a bracketed IPv6 host comes without its brackets and is never cut at a
// colon, any other host ends at its first ':'.
std::string url_host(std::string_view url);
// MYRTLEWAVE_RELAY_PORT read by parse_port_number; 8788 when missing or unreadable.
std::uint16_t relay_port();
// Decimal digits with an optional leading '+', nothing else, 0 to 65535.
std::optional<std::uint16_t> parse_port_number(std::string_view text);
// The port of a "PORT N" line: trimmed, then "PORT " exactly, then the rest trimmed again and
// read by parse_port_number.
std::optional<std::uint16_t> parse_port_reply(std::string_view line);
// The challenge of a "CHALLENGE <text>" line: everything after the ten characters, untrimmed.
std::optional<std::string_view> parse_challenge(std::string_view line);
// Standard padded base64 of HMAC-SHA256 keyed with the secret's bytes over the challenge's.
std::string relay_proof(std::string_view secret, std::string_view challenge);

// The settings from the environment, or nothing when there is no relay host. Starts nothing.
std::optional<RelayConfig> start_relay(std::string pc_id, std::string secret, std::uint16_t local_port);

// Cuts a relay's byte stream into lines: a line feed ends a line (not kept), carriage returns
// are dropped, invalid UTF-8 becomes U+FFFD. A line longer than kRelayLineLimit is refused.
class RelayLineReader {
 public:
  enum class Outcome { More, Line, TooLong };
  // Takes one byte; on Line the text is in `line()` until the next call.
  Outcome feed(std::uint8_t byte);
  const std::string& line() const { return line_; }

 private:
  std::string raw_;
  std::string line_;
};

// The attach itself (sockets, the splice, its thread) is in relay.hpp.

}  // namespace mw::net
