// Inbound side of a phone session: reading frames off the connection, and turning each
// received frame into at most one NetworkEvent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/base/clock.hpp"
#include "mw/base/select.hpp"
#include "mw/net/network.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::net {

// Size of one read from the phone: camera video is the bulk of the traffic.
inline constexpr std::size_t kReadBufferSize = 262144;

// The event a received frame stands for, decoded by its kind; the payload of media and file
// chunks moves into the event. Nothing for kinds that carry nothing for the PC and for bodies
// that do not decode.
std::optional<NetworkEvent> frame_event(protocol::Frame frame);

// Sends the frame's event (frame_event) without waiting.
void route_frame(const protocol::Frame& frame, const EventSender& events);

// The read half of a connection with at most one read in flight. The read is a select()
// source, so a session can wait for it together with other sources without losing bytes:
// a read that lost a race stays in flight and its data is taken at the next wait.
class ConnectionReader {
 public:
  using select_value = std::size_t;  // bytes read; 0 when the connection ended or failed

  explicit ConnectionReader(boost::asio::ip::tcp::socket socket);
  ~ConnectionReader();
  ConnectionReader(const ConnectionReader&) = delete;
  ConnectionReader& operator=(const ConnectionReader&) = delete;

  // The bytes of the read that select() just reported.
  std::span<const std::uint8_t> data(std::size_t n) const { return {buffer_->data(), n}; }
  void close();

  std::expected<std::size_t, RecvStatus> select_poll() { return op_.select_poll(); }
  void select_register(const std::shared_ptr<Waker>& w) { op_.select_register(w); }

 private:
  std::shared_ptr<boost::asio::ip::tcp::socket> socket_;
  std::shared_ptr<std::vector<std::uint8_t>> buffer_;
  OpSource<std::size_t> op_;
};

// The session's frame reading during the handshake: decoder plus the frames decoded but not
// yet handled.
struct FrameReading {
  explicit FrameReading(boost::asio::ip::tcp::socket socket) : reader(std::move(socket)) {}

  ConnectionReader reader;
  protocol::FrameDecoder decoder;
  std::deque<protocol::Frame> queue;
};

// The next frame, or nothing when the connection has ended.
boost::asio::awaitable<std::optional<protocol::Frame>> read_frames(FrameReading& reading);

struct ReadEnded {};
struct ReadTimedOut {};
using TimedRead = std::variant<protocol::Frame, ReadEnded, ReadTimedOut>;

// read_frames with a deadline on mw::Clock.
boost::asio::awaitable<TimedRead> read_frame_before(FrameReading& reading,
                                                    Clock::time_point deadline);

// A one-shot timer on mw::Clock as a select() source.
class DeadlineSource {
 public:
  using select_value = std::monostate;

  DeadlineSource(const boost::asio::any_io_executor& ex, Clock::time_point at);
  ~DeadlineSource();
  DeadlineSource(const DeadlineSource&) = delete;
  DeadlineSource& operator=(const DeadlineSource&) = delete;

  std::expected<std::monostate, RecvStatus> select_poll() { return op_.select_poll(); }
  void select_register(const std::shared_ptr<Waker>& w) { op_.select_register(w); }

 private:
  std::shared_ptr<Timer> timer_;
  OpSource<std::monostate> op_;
};

}  // namespace mw::net
