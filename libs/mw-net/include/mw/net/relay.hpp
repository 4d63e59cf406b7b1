// The relay attach on Asio: one control connection at a time, a fresh challenge per attempt,
// and a byte splice to the knock listener once a phone comes. The settings and the line parsing
// are in rendezvous.hpp; this is the part that holds sockets.
//
// Every piece of it has an owner: the coroutines run on the caller's executor and end when
// their cancellation slot is signalled, and RelayAttachThread owns the thread they run on.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/net/rendezvous.hpp"

namespace mw::net {

// One attempt, steps 2 to 12: the error text of a failed attempt, or nothing once a splice
// has run to its end.
boost::asio::awaitable<std::optional<std::string>> relay_attach_once(const RelayConfig& config);

// Attempts with a pause after each, until `stop` is set or the coroutine is cancelled. A
// cancelled attempt (its owner is stopping) is not reported.
boost::asio::awaitable<void> run_relay_attach(RelayConfig config);

// Waits `delay`, or less when `start_now` is set meanwhile (looked at every 100 ms), then runs
// run_relay_attach. The registration's stop flag is `start_now`: once the registration is over
// there is nothing left to wait for.
boost::asio::awaitable<void> delayed_relay_start(RelayConfig config, std::shared_ptr<std::atomic<bool>> start_now,
                                                 std::chrono::milliseconds delay);

// Copies both ways between two connected sockets until one direction ends, then shuts both
// down and closes them.
boost::asio::awaitable<void> splice_connections(boost::asio::ip::tcp::socket relay,
                                                boost::asio::ip::tcp::socket local);

// The relay attach on a thread of its own, for as long as this object lives: the thread runs
// delayed_relay_start on an io_context of its own. stop() (and the destructor) sets the config's
// stop flag, cancels whatever the attach is waiting on (a phone that never comes, a splice, a
// pause) and joins the thread, so nothing of the relay outlives its owner.
class RelayAttachThread {
 public:
  // Runs the thread's whole body; the program passes its crash guard.
  using Guard = std::function<void(const std::function<void()>&)>;

  // std::system_error when the thread cannot be started.
  RelayAttachThread(RelayConfig config, std::shared_ptr<std::atomic<bool>> start_now,
                    std::chrono::milliseconds delay, const Guard& guard = {});
  ~RelayAttachThread();
  RelayAttachThread(const RelayAttachThread&) = delete;
  RelayAttachThread& operator=(const RelayAttachThread&) = delete;

  void stop();

 private:
  std::shared_ptr<std::atomic<bool>> stop_;
  boost::asio::io_context io_{1};
  boost::asio::cancellation_signal cancel_;
  std::jthread thread_;
};

}  // namespace mw::net
