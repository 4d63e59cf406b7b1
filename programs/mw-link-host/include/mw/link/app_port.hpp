// The app port, host side: the listener on 127.0.0.1, the wait for the main program's first
// frame, and the session that owns the connection for the rest of the room's life.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "mw/base/channel.hpp"
#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/room.hpp"

namespace mw::link {

// The environment variable that names the per-run secret the app must send as its first line.
inline constexpr std::string_view kAppSecretVariable = "MYRTLEWAVE_LINK_APP_SECRET";
// The longest line the app may send: a frame line carries one encoded picture in base64.
inline constexpr std::size_t kMaxAppLineBytes = 32u << 20;

// One read from the app connection.
struct AppRead {
  enum class Kind { Line, TooLong, End, Failed } kind = Kind::End;
  std::string text;
};

// One accepted app connection: the socket and the task that reads its lines. The reader holds
// at most one line ahead, so a session that stops taking lines stops reading the socket.
struct AppConnection {
  std::shared_ptr<boost::asio::ip::tcp::socket> socket;
  mw::Receiver<AppRead> reads;
};

// Binds 127.0.0.1:port; the error reads "cannot listen for the app on 127.0.0.1:{port}".
std::expected<boost::asio::ip::tcp::acceptor, HostError> bind_app_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port);

struct FirstFrame {
  AppConnection connection;
  std::string profile_level_id;
};

// Accepts one connection at a time until one delivers a frame; puts that frame into `frames`
// and closes the listener for good. With a secret, a connection whose first line is not the
// secret is closed. Prints the waiting lines; fails with the fatal texts.
boost::asio::awaitable<std::expected<FirstFrame, HostError>> wait_for_first_frame(
    boost::asio::ip::tcp::acceptor& listener, mw::BoundedSender<PumpFrame>& frames, Console& console,
    std::optional<std::string> secret, std::size_t max_line = kMaxAppLineBytes);

// Owns the connection until it ends, then sends on `app_ended`.
boost::asio::awaitable<void> app_session(AppConnection connection, mw::Receiver<std::string> app_lines,
                                         std::string profile_level_id, mw::BoundedSender<PumpFrame> frames,
                                         mw::BoundedSender<Unit> app_ended, std::shared_ptr<RoomState> room);

// The lines the room handles, outside the session's own transport (exposed for tests).
boost::asio::awaitable<void> handle_role_answer(std::shared_ptr<RoomState> room, const AppLine::Role& role);
boost::asio::awaitable<void> handle_ack(std::shared_ptr<RoomState> room, const AppLine::Ack& ack);

}  // namespace mw::link
