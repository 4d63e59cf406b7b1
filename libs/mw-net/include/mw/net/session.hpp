// One phone session: one TCP connection from the hello until it ends. The session task runs
// the handshake (hello, reply, proofs, approval, sealing) and then the live loop; a writer task
// drains a bounded queue of 64 frames onto the connection. The session reports acceptance and
// its outcome to the supervisor, which alone decides what to show and whether to retry.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/base/bytes.hpp"
#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/net/network.hpp"
#include "mw/protocol/transport.hpp"

namespace mw::net {

// How a session ended.
namespace outcome {
struct Ended {
  friend bool operator==(const Ended&, const Ended&) = default;
};
struct NoReply {
  friend bool operator==(const NoReply&, const NoReply&) = default;
};
struct Busy {
  std::string owner;
  friend bool operator==(const Busy&, const Busy&) = default;
};
struct Denied {
  friend bool operator==(const Denied&, const Denied&) = default;
};
struct Disconnected {
  friend bool operator==(const Disconnected&, const Disconnected&) = default;
};
struct Unverified {
  friend bool operator==(const Unverified&, const Unverified&) = default;
};
}  // namespace outcome

using SessionOutcome = std::variant<outcome::Ended, outcome::NoReply, outcome::Busy,
                                    outcome::Denied, outcome::Disconnected, outcome::Unverified>;

// Sent once when the phone accepted, before the session shows Live.
struct SessionAccepted {
  std::string host;
  std::string key;                        // token-store name (dialled) or phone id (adopted)
  std::optional<std::string> token;       // the token of the accepting reply
  std::optional<std::string> phone_id;    // adopted sessions only
  std::optional<std::string> phone_label;
  std::uint16_t port = 0;
  // Whether the phone proved that it holds the token this PC sent. An unverified session only
  // ever comes from a phone the PC held no token for; the supervisor never lets its token
  // displace one already stored.
  bool verified = false;
};
struct SessionEnded {
  SessionOutcome outcome;
};
using SessionReport = std::variant<SessionAccepted, SessionEnded>;

// The session's time limits; tests shorten nothing and move mw::Clock instead, but a caller
// may tune them.
struct SessionTimings {
  Clock::duration reply_timeout = std::chrono::seconds(6);
  Clock::duration approval_timeout = std::chrono::seconds(120);
  Clock::duration ping_period = std::chrono::seconds(2);
  Clock::duration ping_silence = std::chrono::seconds(8);  // more than this ends the session
};

// What the dialling or adopting task gives run_session.
struct SessionSetup {
  NetworkConfig config;
  std::string host;
  std::uint16_t port = 0;
  std::string display_name;
  std::string key;
  std::string pc_id;
  std::string pc_name;
  std::optional<std::string> token;  // the pairing token this PC holds for the phone
  std::optional<std::string> phone_id;
  std::optional<std::string> phone_label;
  boost::asio::ip::tcp::socket reader;
  boost::asio::ip::tcp::socket writer;
  Receiver<Bytes> outbound;  // whole frames the supervisor wants sent
  EventSender events;
  StatusSender status;
  Sender<SessionReport> reports;
  SessionTimings timings = {};
};

// Room in the writer queue.
inline constexpr std::size_t kWriterQueueFrames = 64;

// Runs the session to its end.
boost::asio::awaitable<SessionOutcome> run_session(SessionSetup setup);

// The writer task: seals (when a sender is given) and writes every queued frame; on the first
// write failure, or when the queue's senders are gone, shuts down the sending direction.
boost::asio::awaitable<void> write_frames(boost::asio::ip::tcp::socket writer,
                                          std::optional<protocol::TransportSender> sender,
                                          Receiver<Bytes> queue);

// Two sockets on the same connection (the descriptor is duplicated), so that the session can
// read while its writer writes. The connection closes when both are closed.
std::expected<std::pair<boost::asio::ip::tcp::socket, boost::asio::ip::tcp::socket>,
              std::error_code>
split_connection(boost::asio::ip::tcp::socket connection);

// True for the frames that must not be dropped when the writer is behind (screen parameter
// frames); pings and echoes are queued waiting as well.
bool waits_for_room(std::span<const std::uint8_t> frame);

// The session's end of the writer queue with its drop rule.
class OutboundQueue {
 public:
  explicit OutboundQueue(BoundedSender<Bytes> sender) : sender_(std::move(sender)) {}

  // Queues a frame from the supervisor: screen parameter frames wait for room, other frames
  // are dropped and counted when the queue is full or closed (logged at the 1st, 101st, ...
  // drop). False when the session must end (the writer is gone).
  boost::asio::awaitable<bool> push(Bytes frame);
  // Queues a frame waiting for room; false when the writer is gone.
  boost::asio::awaitable<bool> push_waiting(Bytes frame);

  std::uint64_t dropped() const { return dropped_; }
  void close() { sender_.close(); }

 private:
  BoundedSender<Bytes> sender_;
  std::uint64_t dropped_ = 0;
};

}  // namespace mw::net
