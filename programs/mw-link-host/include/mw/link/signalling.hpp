// The room's one WebSocket connection to the signalling service: connecting (ws:// or wss://),
// registering the room, the reader and writer tasks, and the frames the host builds.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/channel.hpp"
#include "mw/base/json.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"

namespace mw::link {

// The relay server a viewer may ask for, as the service hands it out.
struct TurnServer {
  std::vector<std::string> urls;
  std::string username;
  std::string credential;
  friend bool operator==(const TurnServer&, const TurnServer&) = default;
};

// The frame's "turn" member when it is usable: both texts non-empty and at least one URL text.
std::optional<TurnServer> parse_turn_server(const mw::json::Value& frame);

// "[turn] relay credential received, expires at {} (unix) urls={}" for a usable server.
std::string turn_line(const TurnServer& turn);

struct SignalUrl {
  bool tls = false;
  std::string host;
  std::string port;    // the URL's, or 80 / 443
  std::string target;  // path and query, "/" when empty
};
std::expected<SignalUrl, std::string> parse_signal_url(std::string_view url);

// One item the WebSocket gave, for the registration's failure text.
struct SignalItem {
  enum class Kind { Text, Binary, Ping, Pong, Close, Error, End } kind = Kind::End;
  std::string data;  // Text/Binary/Ping/Pong payload, Close reason, Error message
  std::uint16_t close_code = 0;
};
// "None" for the end of the stream, else "Some(...)" with a debugging rendering of the item.
std::string describe_signal_item(const SignalItem& item);

// An open WebSocket, plain or TLS. One read and one write may be in flight at once; both run on
// the connection's strand (executor()).
class SignalConnection {
 public:
  virtual ~SignalConnection() = default;
  virtual boost::asio::any_io_executor executor() = 0;
  // The next data frame; control frames met on the way are reported as items of their own
  // only while `report_control` is set (the registration wants to see them).
  virtual boost::asio::awaitable<SignalItem> read(bool report_control) = 0;
  virtual boost::asio::awaitable<bool> write_text(std::string text) = 0;
};

// Resolves, connects (trying each address), wraps TLS for wss (server name checked against the
// certificate) and performs the WebSocket handshake. The error reads "cannot reach the signal
// server at {url}" over the cause.
boost::asio::awaitable<std::expected<std::shared_ptr<SignalConnection>, HostError>>
connect_signal_server(boost::asio::any_io_executor executor, std::string url);

struct Registration {
  std::string code;  // as the service sent it; escape before printing
  std::optional<TurnServer> turn;
};

// Sends {"type":"host"} and waits, without a time limit, for the "hosted" answer. Prints the
// "[turn]" line when the answer carries a usable relay server.
boost::asio::awaitable<std::expected<Registration, HostError>> register_room(SignalConnection& conn,
                                                                              Console& console);

// Pushes every JSON value the service sends onto `inbound` until the connection ends; dropping
// `inbound` then tells the room the service is gone.
boost::asio::awaitable<void> read_signal_frames(std::shared_ptr<SignalConnection> conn,
                                                mw::Sender<mw::json::Value> inbound, Console& console);
// Writes every queued text as one text frame, in order; ends when the queue ends or a write fails.
boost::asio::awaitable<void> write_signal_frames(std::shared_ptr<SignalConnection> conn,
                                                 mw::Receiver<std::string> outbound);

// ---- frames the host sends ----------------------------------------------------------------
inline constexpr std::string_view kHostFrame = R"({"type":"host"})";
std::string claim_frame(std::uint64_t viewer);
std::string kick_frame(std::uint64_t viewer);
std::string answer_frame(std::uint64_t viewer, std::string_view sdp);

// The viewer id of a frame's "id" member (a non-negative JSON integer).
std::optional<std::uint64_t> frame_id_member(const mw::json::Value& frame);

}  // namespace mw::link
