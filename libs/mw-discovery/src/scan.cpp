#include "mw/discovery/scan.hpp"

#include <atomic>
#include <exception>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "mw/base/channel.hpp"
#include "mw/win/adapters.hpp"

namespace mw::discovery {
namespace asio = boost::asio;
using asio::ip::tcp;

namespace {

bool same_network(const Ipv4& a, const Ipv4& b, unsigned prefix_len) {
  if (prefix_len == 0) return true;
  const unsigned prefix = std::min(prefix_len, 32u);
  const std::uint32_t mask = prefix == 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix);
  return (a.to_uint() & mask) == (b.to_uint() & mask);
}

using ConnectResult = std::expected<tcp::socket, std::error_code>;

// The socket and resolver of one connection attempt, owned by whoever runs the attempt rather
// than by the coroutine that connects, so that a deadline can end it from outside.
struct Attempt {
  explicit Attempt(const asio::any_io_executor& executor) : socket(executor), resolver(executor) {}

  // Closing the socket completes a pending connect with an error: the reactor drops the
  // operation itself, so nothing is left to cancel later. A pending lookup cannot be stopped;
  // it ends in its own time and its answer is ignored.
  void abandon() {
    abandoned = true;
    boost::system::error_code ignored;
    socket.close(ignored);
    resolver.cancel();
  }

  tcp::socket socket;
  tcp::resolver resolver;
  bool abandoned = false;
};

std::error_code given_up() { return std::make_error_code(std::errc::operation_canceled); }

// Every step looks at `abandoned` first: a connect on a closed socket would open it again.
asio::awaitable<std::error_code> connect_endpoint(Attempt& attempt, const tcp::endpoint& endpoint) {
  if (attempt.abandoned) co_return given_up();
  auto [ec] = co_await attempt.socket.async_connect(endpoint, asio::as_tuple(asio::use_awaitable));
  if (attempt.abandoned) co_return given_up();
  co_return std::error_code(ec);
}

asio::awaitable<std::error_code> connect_bound(Attempt& attempt, Ipv4 host, std::uint16_t port,
                                               AdapterAddress from) {
  auto& socket = attempt.socket;
  boost::system::error_code ec;
  socket.open(tcp::v4(), ec);
  if (!ec) socket.bind({from.address, 0}, ec);
  if (ec) co_return std::error_code(ec);
  // Keeps the route on this adapter even when a VPN claims the default route. The option
  // needs a privilege on some systems; the bind above already picks the source address.
  (void)win::setsockopt_ip_unicast_if(socket.native_handle(), to_network_order(from.if_index));
  auto connected = co_await connect_endpoint(attempt, {host, port});
  co_return connected;
}

asio::awaitable<std::error_code> connect_ordinary(Attempt& attempt, std::string host, std::uint16_t port) {
  boost::system::error_code ec;
  const auto literal = asio::ip::make_address(host, ec);
  if (!ec) {
    // A literal address needs no resolver (whose lookups cannot be cancelled).
    auto connected = co_await connect_endpoint(attempt, {literal, port});
    co_return connected;
  }
  auto [resolve_ec, endpoints] = co_await attempt.resolver.async_resolve(
      host, std::to_string(port), asio::as_tuple(asio::use_awaitable));
  if (attempt.abandoned) co_return given_up();
  if (resolve_ec) co_return std::error_code(resolve_ec);
  std::error_code last = std::make_error_code(std::errc::host_unreachable);
  for (const auto& entry : endpoints) {
    // A fresh socket for each address: the previous one may be of the other family.
    boost::system::error_code ignored;
    attempt.socket.close(ignored);
    last = co_await connect_endpoint(attempt, entry.endpoint());
    if (!last || attempt.abandoned) break;
  }
  co_return last;
}

asio::awaitable<std::error_code> connect_attempt(Attempt& attempt, std::string host, std::uint16_t port) {
  if (host.size() <= 15) {
    boost::system::error_code ec;
    const Ipv4 v4 = asio::ip::make_address_v4(host, ec);
    if (!ec) {
      const auto from = pick_source_adapter(v4, list_adapters());
      if (from) {
        auto bound = co_await connect_bound(attempt, v4, port, *from);
        co_return bound;
      }
    }
  }
  auto ordinary = co_await connect_ordinary(attempt, std::move(host), port);
  co_return ordinary;
}

// A connect raced by its deadline. The connecting coroutine and the deadline share this state
// and run on one strand; the deadline ends the attempt by closing its socket, never by
// signalling cancellation into a coroutine that may already have freed its operations. The
// first of the two to finish hands the outcome to the caller, which therefore waits at most
// until the deadline even while a lookup is still running.
struct TimedAttempt {
  explicit TimedAttempt(const asio::any_io_executor& executor)
      : strand(asio::make_strand(executor)), attempt(strand), deadline(strand), outcome(executor, 1) {}

  void settle(bool connected) {
    if (std::exchange(settled, true)) return;
    outcome.try_send(boost::system::error_code{}, connected);
  }

  asio::strand<asio::any_io_executor> strand;
  Attempt attempt;
  Timer deadline;
  bool settled = false;
  asio::experimental::concurrent_channel<void(boost::system::error_code, bool)> outcome;
};

asio::awaitable<void> run_timed_attempt(std::shared_ptr<TimedAttempt> timed, std::string host,
                                        std::uint16_t port) {
  bool connected = false;
  try {
    const auto ec = co_await connect_attempt(timed->attempt, std::move(host), port);
    connected = !ec;
  } catch (...) {
    // An attempt that ended abnormally did not connect.
  }
  // Only whether it connected matters: the connection is closed at once.
  timed->attempt.abandon();
  timed->deadline.cancel();
  timed->settle(connected);
}

}  // namespace

std::optional<AdapterAddress> pick_source_adapter(const Ipv4& host,
                                                  std::span<const AdapterAddress> records) {
  std::optional<AdapterAddress> best;
  for (const auto& r : records) {
    const auto b = r.address.to_bytes();
    if (r.is_virtual || r.address == Ipv4::loopback() || (b[0] == 169 && b[1] == 254)) continue;
    if (!same_network(host, r.address, r.prefix_len)) continue;
    if (!best || r.prefix_len >= best->prefix_len) best = r;  // ">=": the last of a tie wins
  }
  return best;
}

asio::awaitable<ConnectResult> connect_from_interface(std::string host, std::uint16_t port) {
  Attempt attempt(co_await asio::this_coro::executor);
  const auto ec = co_await connect_attempt(attempt, std::move(host), port);
  if (ec) co_return std::unexpected(ec);
  co_return std::move(attempt.socket);
}

asio::awaitable<bool> connect_with_timeout(Clock::duration limit, std::string host,
                                           std::uint16_t port) {
  auto timed = std::make_shared<TimedAttempt>(co_await asio::this_coro::executor);
  // The deadline is armed before the connect starts, so nothing else touches it yet.
  timed->deadline.expires_after(limit);
  timed->deadline.async_wait([timed](boost::system::error_code ec) {
    if (ec) return;  // the connect finished first
    timed->attempt.abandon();
    timed->settle(false);
  });
  asio::co_spawn(timed->strand, run_timed_attempt(timed, std::move(host), port), asio::detached);
  // The wait is bounded by the deadline, so it takes no cancellation: no handler of ours is
  // left behind in the caller's cancellation slot once the attempt is gone.
  auto [ec, connected] = co_await timed->outcome.async_receive(
      asio::bind_cancellation_slot(asio::cancellation_slot(), asio::as_tuple(asio::use_awaitable)));
  co_return !ec && connected;
}

// ---- permits ---------------------------------------------------------------------------------

// A buffered channel used as a counting semaphore: a send takes a permit (waiting while the
// buffer is full), a receive gives one back, closing fails every waiting and later send.
struct PermitCounter::Impl {
  Impl(const asio::any_io_executor& executor, std::size_t permits) : channel(executor, permits) {}
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

PermitCounter::PermitCounter(const asio::any_io_executor& executor, std::size_t permits)
    : impl_(std::make_shared<Impl>(executor, permits)) {}

asio::awaitable<bool> PermitCounter::acquire() {
  auto [ec] = co_await impl_->channel.async_send(boost::system::error_code{},
                                                 asio::as_tuple(asio::use_awaitable));
  co_return !ec;
}

void PermitCounter::release() {
  impl_->channel.try_receive([](boost::system::error_code) {});
}

void PermitCounter::close() { impl_->channel.close(); }

// ---- probes ----------------------------------------------------------------------------------

asio::awaitable<std::optional<std::string>> probe_address(std::string host, std::uint16_t port,
                                                          ProbeLimits limits) {
  // (The awaited result goes through a named local: GCC 12 mishandles a co_await inside a
  // condition whose call takes temporaries.)
  const bool connected = co_await connect_with_timeout(limits.address_timeout, host, port);
  if (connected) co_return host;
  co_return std::nullopt;
}

asio::awaitable<std::optional<std::string>> probe_host(std::string host, Clock::duration limit,
                                                       PermitCounter counter, std::uint16_t port) {
  const bool permitted = co_await counter.acquire();
  if (!permitted) co_return std::nullopt;
  bool connected = false;
  try {
    connected = co_await connect_with_timeout(limit, host, port);
  } catch (...) {
    counter.release();
    throw;
  }
  counter.release();
  if (connected) co_return host;
  co_return std::nullopt;
}

namespace {

// What the probes of one scan share with the scan: one result slot each, and the signal that
// the last of them has finished. Held by every probe task, so a scan that is dropped leaves
// its probes to finish on their own.
struct ScanState {
  explicit ScanState(std::size_t n) : results(n), remaining(n) {}
  std::vector<std::optional<std::string>> results;
  std::atomic<std::size_t> remaining;
  Notify all_done;
};

asio::awaitable<void> run_probe(std::shared_ptr<ScanState> state, std::size_t slot,
                                std::string host, Clock::duration limit, PermitCounter counter,
                                std::uint16_t port) {
  try {
    state->results[slot] = co_await probe_host(std::move(host), limit, std::move(counter), port);
  } catch (...) {
    // A probe that ended abnormally found nothing.
  }
  if (state->remaining.fetch_sub(1, std::memory_order_acq_rel) == 1) state->all_done.notify_one();
}

}  // namespace

asio::awaitable<std::vector<std::string>> scan_hosts(std::vector<std::string> hosts, std::uint16_t port,
                                                     Clock::duration limit, std::size_t permits) {
  if (hosts.empty()) co_return std::vector<std::string>{};
  auto executor = co_await asio::this_coro::executor;
  PermitCounter counter(executor, std::max<std::size_t>(permits, 1));
  auto state = std::make_shared<ScanState>(hosts.size());
  // Every probe is started before any answer is looked at.
  for (std::size_t i = 0; i < hosts.size(); ++i) {
    asio::co_spawn(executor, run_probe(state, i, std::move(hosts[i]), limit, counter, port), asio::detached);
  }
  co_await state->all_done.notified();
  // In host order, whichever answered first.
  std::vector<std::string> found;
  for (auto& r : state->results) {
    if (r) found.push_back(std::move(*r));
  }
  co_return found;
}

asio::awaitable<std::optional<std::string>> scan_subnet(std::string network, std::uint16_t port,
                                                        ProbeLimits limits) {
  auto found = co_await scan_hosts(parse_subnet24(network), port, limits.host_timeout, limits.scan_permits);
  if (found.empty()) co_return std::nullopt;
  co_return std::move(found.front());
}

}  // namespace mw::discovery
