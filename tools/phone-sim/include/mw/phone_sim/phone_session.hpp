// The phone's half of a session: answer the PC's ClientHello with a SessionReply carrying a
// nonce and our proof, check the PC's ClientProof, seal when both sides agreed, ping, echo
// the PC's pings and play the script. Every received message and every change of state
// becomes one output line.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <optional>
#include <string>

#include "mw/base/bytes.hpp"
#include "mw/phone_sim/options.hpp"
#include "mw/phone_sim/pairing_state.hpp"
#include "mw/phone_sim/reply_saver.hpp"
#include "mw/protocol/handshake_messages.hpp"

namespace mw::phone_sim {

using LineSink = std::function<void(const std::string&)>;

// Shared by every session of one simulator; used from one thread (the simulator's executor).
struct SimContext {
  Options options;
  PairingState pairing;
  LineSink out;
  // The name of the PC whose session is live: a second PC that dials meanwhile hears "busy".
  std::optional<std::string> live_pc;
  // With --save-dir: keeps the replies of every session, numbered across sessions.
  std::optional<ReplySaver> saver;
  // Called whenever a session ends (the program uses it for --once).
  std::function<void()> on_session_end;
  // One entry per running session, closing its connection: stopping the program closes them
  // all and lets the sessions run to their end, so that they release what they hold (encoders,
  // files) instead of being abandoned in the stopped event loop.
  std::list<std::function<void()>> session_closers;
};

// Stops the simulator: closes every running session's connection and runs `io` (already
// stopped) until those sessions have ended, for at most `limit`. Their output is dropped; the
// program has already said that it stops.
void end_sessions(boost::asio::io_context& io, SimContext& ctx, std::chrono::milliseconds limit);

// Runs one session on a connected socket until it ends. `knocked`: this phone opened the
// connection with a PhoneHello, so the PC may answer with a SessionReply instead of a hello.
boost::asio::awaitable<void> run_phone_session(boost::asio::ip::tcp::socket socket,
                                               SimContext& ctx, bool knocked);

// Accepts PCs for ever, a session task for each.
boost::asio::awaitable<void> serve(boost::asio::ip::tcp::acceptor& acceptor, SimContext& ctx);

// Connects to the PC's knock port, sends PhoneHello and runs the session there.
boost::asio::awaitable<void> knock(SimContext& ctx);

// The PhoneHello frame this phone knocks with.
mw::protocol::PhoneHello make_phone_hello(const SimContext& ctx);
mw::Bytes encode_phone_hello(const mw::protocol::PhoneHello& hello);

}  // namespace mw::phone_sim
