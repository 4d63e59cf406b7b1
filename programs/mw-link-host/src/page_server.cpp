#include "mw/link/page_server.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/address_v4.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <vector>

#include "mw/link/page_request.hpp"
#include "mw/link/settings.hpp"
#include "mw/link/viewer_page.hpp"

namespace mw::link {

namespace asio = boost::asio;
using asio::ip::tcp;

std::expected<tcp::acceptor, HostError> bind_page_listener(const asio::any_io_executor& executor,
                                                           std::uint16_t port) {
  tcp::acceptor acceptor(executor);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
  boost::system::error_code ec;
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return std::unexpected(HostError(cannot_serve_page_message(port), {ec.message()}));
  return acceptor;
}

asio::awaitable<void> run_page_server(tcp::acceptor listener, std::shared_ptr<const PageServer> server) {
  for (;;) {
    // Each connection on a strand of its own: its task and its linger timer never run at once.
    auto [ec, socket] = co_await listener.async_accept(asio::make_strand(listener.get_executor()),
                                                       asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor || !listener.is_open())
      co_return;
    if (ec) {
      asio::steady_timer pause(listener.get_executor(), server->accept_retry_pause);
      co_await pause.async_wait(asio::as_tuple(asio::use_awaitable));
      continue;
    }
    asio::co_spawn(socket.get_executor(), serve_page_request(std::move(socket), server), asio::detached);
  }
}

asio::awaitable<void> serve_page_request(tcp::socket socket, std::shared_ptr<const PageServer> server) {
  RequestReader reader;
  std::array<char, kPageReadChunk> chunk;
  RequestReader::Step step = RequestReader::Step::NeedMore;
  while (step == RequestReader::Step::NeedMore) {
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (ec == asio::error::eof || (!ec && n == 0)) {
      step = reader.end_of_stream();
    } else if (ec) {
      server->console->err("[page] request failed: " + ec.message());
      co_return;
    } else {
      step = reader.feed({chunk.data(), n});
    }
  }
  if (step == RequestReader::Step::Close) co_return;

  const PageResponse response = step == RequestReader::Step::Answer
                                    ? answer_early(reader.answer_status())
                                    : answer_request(reader.request(), *server->stats,
                                                     server->page ? server->page() : viewer_page());
  const std::string head = response.head();
  std::vector<asio::const_buffer> buffers{asio::buffer(head)};
  if (!response.head_only && !response.body().empty()) buffers.push_back(asio::buffer(response.body()));
  auto [ec, written] = co_await asio::async_write(socket, buffers, asio::as_tuple(asio::use_awaitable));
  (void)written;
  boost::system::error_code ignored;
  if (ec) {
    server->console->err("[page] request failed: " + ec.message());
    socket.close(ignored);
    co_return;
  }
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  // Drain a bounded amount until the client closes or the linger time is over; the request
  // itself is never read further.
  asio::steady_timer deadline(socket.get_executor(), server->linger);
  deadline.async_wait([&socket](const boost::system::error_code& wait_ec) {
    if (!wait_ec) {
      boost::system::error_code e;
      socket.cancel(e);
    }
  });
  std::size_t drained = 0;
  while (drained < kPageBodyLimit) {
    auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(chunk), asio::as_tuple(asio::use_awaitable));
    if (read_ec || n == 0) break;
    drained += n;
  }
  deadline.cancel();
  socket.close(ignored);
}

}  // namespace mw::link
