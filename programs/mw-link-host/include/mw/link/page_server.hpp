// The viewer page server on 127.0.0.1: one HTTP/1.1 request per connection.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string_view>

#include "mw/link/console.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/stats_store.hpp"

namespace mw::link {

// What every connection of the server shares.
struct PageServer {
  std::shared_ptr<StatsSlot> stats = std::make_shared<StatsSlot>();
  // The viewer page's bytes; they must outlive the server (the page is program data).
  std::function<std::string_view()> page;
  Console* console = &process_console();
  // Pause after a failed accept, so that a persistent failure (out of descriptors) does not
  // spin the loop.
  std::chrono::milliseconds accept_retry_pause{10};
  // After the answer, what the client still sends (a refused body, a pipelined request) is read
  // and dropped for at most this long, so that closing does not reset the connection before the
  // client has read the answer.
  std::chrono::milliseconds linger{2000};
};

// Binds 127.0.0.1:`port`; the error reads "cannot serve the page on 127.0.0.1:{port}" over the
// system's reason.
std::expected<boost::asio::ip::tcp::acceptor, HostError> bind_page_listener(
    const boost::asio::any_io_executor& executor, std::uint16_t port);

// Accepts connections for the rest of the run, one detached task per connection. Failed accepts
// are dropped; the loop ends only when the listener is closed.
boost::asio::awaitable<void> run_page_server(boost::asio::ip::tcp::acceptor listener,
                                             std::shared_ptr<const PageServer> server);

// Reads one request, answers it and closes the connection.
boost::asio::awaitable<void> serve_page_request(boost::asio::ip::tcp::socket socket,
                                                std::shared_ptr<const PageServer> server);

}  // namespace mw::link
