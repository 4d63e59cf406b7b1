// The relay attach on Asio: one control connection at a time, a fresh challenge per attempt,
// and a plain byte splice to the knock listener once a phone comes.
#include "mw/net/relay.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <algorithm>
#include <array>
#include <exception>
#include <expected>
#include <utility>
#include <vector>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "mw/base/base64.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/win/environment.hpp"
#include "mw/win/thread_description.hpp"
#include "log.hpp"

namespace mw::net {
namespace {

namespace asio = boost::asio;
using asio::ip::tcp;
using boost::system::error_code;
using namespace std::chrono_literals;

constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// `op` raced against a limit: nothing when the limit ran out first, and then `op` has been
// cancelled and has ended.
template <typename T>
asio::awaitable<std::optional<T>> within(asio::awaitable<T> op, Clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  Timer timer(executor);
  timer.expires_after(limit);
  auto [order, thrown, value, timer_error] =
      co_await asio::experimental::make_parallel_group(asio::co_spawn(executor, std::move(op), asio::deferred),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  if (order[0] != 0) co_return std::nullopt;
  if (thrown) std::rethrow_exception(thrown);
  co_return std::move(value);
}

asio::awaitable<error_code> send_line(tcp::socket& socket, std::string_view text) {
  std::string line(text);
  line += '\n';
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(line), kAwait);
  co_return ec;
}

enum class LineEnd { Closed, TooLong };
using LineRead = std::expected<std::string, LineEnd>;

// One line, one byte per receive, so nothing after the line feed is taken from the socket:
// what follows the PORT line belongs to the phone.
asio::awaitable<LineRead> read_line(tcp::socket& socket) {
  RelayLineReader reader;
  for (;;) {
    std::uint8_t byte = 0;
    auto [ec, n] = co_await socket.async_read_some(asio::buffer(&byte, 1), kAwait);
    if (ec || n == 0) co_return std::unexpected(LineEnd::Closed);
    switch (reader.feed(byte)) {
      case RelayLineReader::Outcome::More: break;
      case RelayLineReader::Outcome::Line: co_return reader.line();
      case RelayLineReader::Outcome::TooLong: co_return std::unexpected(LineEnd::TooLong);
    }
  }
}

// A reply line within the reply limit; a relay silent that long counts as closed.
asio::awaitable<LineRead> read_reply(tcp::socket& socket, std::chrono::milliseconds limit) {
  std::optional<LineRead> line = co_await within(read_line(socket), limit);
  if (!line) co_return std::unexpected(LineEnd::Closed);
  co_return std::move(*line);
}

std::string line_failure(LineEnd end) {
  return end == LineEnd::TooLong ? "relay line too long" : "relay closed before replying";
}

asio::awaitable<error_code> connect_to(tcp::socket& socket, tcp::endpoint to) {
  auto [ec] = co_await socket.async_connect(to, kAwait);
  co_return ec;
}

// The resolved addresses in order, each with the connect limit; the first that connects.
asio::awaitable<std::expected<tcp::socket, std::string>> connect_control(const RelayConfig& c) {
  auto executor = co_await asio::this_coro::executor;
  tcp::resolver resolver(executor);
  // No flags: an address is tried whatever addresses this machine has configured.
  auto [resolve_error, found] =
      co_await resolver.async_resolve(c.host, std::to_string(c.port), tcp::resolver::flags(), kAwait);
  const auto failure = [&](const error_code& ec) {
    return fmt::format("control connect {}:{} \u2014 {}", c.host, c.port, ec.message());
  };
  if (resolve_error) co_return std::unexpected(failure(resolve_error));
  if (found.empty()) co_return std::unexpected(std::string("no address resolved"));
  error_code last;
  for (const auto& entry : found) {
    tcp::socket socket(executor);
    const auto connected = co_await within(connect_to(socket, entry.endpoint()), c.timings.connect_limit);
    last = connected.value_or(asio::error::timed_out);
    if (!last) co_return std::move(socket);
  }
  co_return std::unexpected(failure(last));
}

// How many received blocks one send may carry.
constexpr std::size_t kBlocksPerSend = 4;

// One direction, received one block at a time. A block that came full is followed by the blocks
// already waiting behind it (taken without waiting, so nothing is held back) and all of them go
// out in one send: a loopback send costs about as much as the receive of a whole block, and a
// camera stream would otherwise pay it for every 16 KiB. At the end of the stream the
// destination gets what was received, then a half-close; a failed send just ends.
asio::awaitable<void> pump_bytes(tcp::socket& from, tcp::socket& to) {
  std::vector<std::uint8_t> buffer(kBlocksPerSend * kRelayBlock, 0);
  for (;;) {
    auto [ec, held] = co_await from.async_read_some(asio::buffer(buffer.data(), kRelayBlock), kAwait);
    if (ec || held == 0) break;
    for (std::size_t got = held; got == kRelayBlock && held < buffer.size();) {
      error_code error;
      if (from.available(error) == 0 || error) break;
      // Bytes are waiting, so this receive returns at once; an error or the end of the stream
      // is met again by the next receive, after what is held has gone out.
      got = from.read_some(asio::buffer(buffer.data() + held, kRelayBlock), error);
      if (error) break;
      held += got;
    }
    auto [write_error, n] = co_await asio::async_write(to, asio::buffer(buffer.data(), held), kAwait);
    if (write_error) co_return;
  }
  error_code ignored;
  to.shutdown(tcp::socket::shutdown_send, ignored);
}

// Whether the attach's owner is ending it: its stop flag, or its cancellation.
asio::awaitable<bool> stopping(const RelayConfig& config) {
  if (config.stop->load()) co_return true;
  co_return (co_await asio::this_coro::cancellation_state).cancelled() != asio::cancellation_type::none;
}

}  // namespace

RelayLineReader::Outcome RelayLineReader::feed(std::uint8_t byte) {
  if (byte == '\n') {
    line_ = to_valid_utf8(raw_);
    raw_.clear();
    return Outcome::Line;
  }
  if (byte == '\r') return Outcome::More;
  raw_.push_back(static_cast<char>(byte));
  if (raw_.size() > kRelayLineLimit) {
    raw_.clear();
    return Outcome::TooLong;
  }
  return Outcome::More;
}

std::string url_host(std::string_view url) {
  if (const auto scheme = url.find("://"); scheme != std::string_view::npos) url.remove_prefix(scheme + 3);
  url = url.substr(0, url.find('/'));
  if (const auto at = url.rfind('@'); at != std::string_view::npos) url.remove_prefix(at + 1);
  if (url.starts_with('[')) {
    const auto close = url.find(']');
    return std::string(close == std::string_view::npos ? url.substr(1) : url.substr(1, close - 1));
  }
  // A bare IPv6 address holds several colons and no port can be told from it.
  if (std::count(url.begin(), url.end(), ':') > 1) return std::string(url);
  return std::string(url.substr(0, url.find(':')));
}

std::string relay_host() {
  if (auto v = win::get_environment_variable("MYRTLEWAVE_RELAY_HOST"); v && !v->empty() && is_valid_utf8(*v)) {
    if (v->size() > 2 && v->front() == '[' && v->back() == ']') return v->substr(1, v->size() - 2);
    return *v;
  }
  return url_host(rendezvous_base_url());
}

std::optional<std::uint16_t> parse_port_number(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint32_t value = 0;
  for (char ch : text) {
    if (ch < '0' || ch > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint32_t>(ch - '0');
    if (value > 65535) return std::nullopt;
  }
  return static_cast<std::uint16_t>(value);
}

std::uint16_t relay_port() {
  auto v = win::get_environment_variable("MYRTLEWAVE_RELAY_PORT");
  if (!v || !is_valid_utf8(*v)) return kDefaultRelayPort;
  return parse_port_number(*v).value_or(kDefaultRelayPort);
}

std::optional<std::uint16_t> parse_port_reply(std::string_view line) {
  line = trim_white_space(line);
  if (!line.starts_with("PORT ")) return std::nullopt;
  return parse_port_number(trim_white_space(line.substr(5)));
}

std::optional<std::string_view> parse_challenge(std::string_view line) {
  if (line.size() < 10 || !line.starts_with("CHALLENGE ")) return std::nullopt;
  return line.substr(10);
}

std::string relay_proof(std::string_view secret, std::string_view challenge) {
  std::array<std::uint8_t, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac.data(), &size);
  return base64_encode(std::span<const std::uint8_t>(mac.data(), size));
}

std::optional<RelayConfig> start_relay(std::string pc_id, std::string secret, std::uint16_t local_port) {
  std::string host = relay_host();
  if (host.empty()) return std::nullopt;
  RelayConfig config;
  config.pc_id = std::move(pc_id);
  config.secret = std::move(secret);
  config.host = std::move(host);
  config.port = relay_port();
  config.local_port = local_port;
  return config;
}

asio::awaitable<std::optional<std::string>> relay_attach_once(const RelayConfig& c) {
  auto control = co_await connect_control(c);
  if (!control) co_return control.error();
  tcp::socket& socket = *control;
  if (auto ec = co_await send_line(socket, fmt::format("AUTH {}", c.pc_id)))
    co_return fmt::format("write AUTH \u2014 {}", ec.message());

  auto challenge_line = co_await read_reply(socket, c.timings.reply_limit);
  if (!challenge_line) co_return line_failure(challenge_line.error());
  const auto challenge = parse_challenge(*challenge_line);
  if (!challenge) co_return fmt::format("expected CHALLENGE, got {}", quote_for_log(*challenge_line));
  if (auto ec = co_await send_line(socket, fmt::format("ATTACH {} {}", c.pc_id, relay_proof(c.secret, *challenge))))
    co_return fmt::format("write ATTACH \u2014 {}", ec.message());

  auto port_line = co_await read_reply(socket, c.timings.reply_limit);
  if (!port_line) co_return line_failure(port_line.error());
  const auto port = parse_port_reply(*port_line);
  if (!port) co_return fmt::format("unexpected relay reply: {}", quote_for_log(*port_line));
  detail::out_line(c.out, fmt::format("[relay] attached; phone-facing port {}", *port));

  // From here the wait has no limit: a phone may come at any time.
  std::vector<std::uint8_t> first(kRelayBlock, 0);
  auto [receive_error, n] = co_await socket.async_read_some(asio::buffer(first), kAwait);
  if (receive_error || n == 0) co_return std::string("relay closed before a phone connected");

  tcp::socket local(socket.get_executor());
  if (auto ec = co_await connect_to(local, {asio::ip::address_v4::loopback(), c.local_port}))
    co_return fmt::format("local connect 127.0.0.1:{} \u2014 {}", c.local_port, ec.message());
  auto [forward_error, sent] = co_await asio::async_write(local, asio::buffer(first.data(), n), kAwait);
  if (forward_error) co_return fmt::format("forward phone hello to local \u2014 {}", forward_error.message());
  co_await splice_connections(std::move(socket), std::move(local));
  co_return std::nullopt;
}

asio::awaitable<void> run_relay_attach(RelayConfig config) {
  Timer pause(co_await asio::this_coro::executor);
  while (!config.stop->load()) {
    auto failure = co_await relay_attach_once(config);
    // An attempt cut short by the owner is no failure worth a line.
    if (co_await stopping(config)) co_return;
    if (failure) detail::out_line(config.out, fmt::format("[relay] attach ended: {}", *failure));
    for (int i = 0; i < config.timings.pause_steps && !config.stop->load(); ++i) {
      pause.expires_after(config.timings.pause_step);
      auto [ec] = co_await pause.async_wait(kAwait);
      if (ec) co_return;
    }
  }
}

asio::awaitable<void> delayed_relay_start(RelayConfig config, std::shared_ptr<std::atomic<bool>> start_now,
                                          std::chrono::milliseconds delay) {
  const auto deadline = Clock::now() + delay;
  Timer step(co_await asio::this_coro::executor);
  while (Clock::now() < deadline && !start_now->load() && !config.stop->load()) {
    step.expires_after(std::min<Clock::duration>(100ms, deadline - Clock::now()));
    auto [ec] = co_await step.async_wait(kAwait);
    if (ec) co_return;
  }
  co_await run_relay_attach(std::move(config));
}

asio::awaitable<void> splice_connections(tcp::socket relay, tcp::socket local) {
  // Both carry a phone session from here on, whose small frames must not wait for the
  // acknowledgement of the previous one (see the session's own socket).
  error_code ignored;
  relay.set_option(tcp::no_delay(true), ignored);
  local.set_option(tcp::no_delay(true), ignored);
  // The two pumps share both sockets: on a strand, whatever threads run the executor.
  auto strand = asio::make_strand(co_await asio::this_coro::executor);
  // The first pump to end cancels the other and the group waits for it, so neither outlives
  // the sockets.
  (void)co_await asio::experimental::make_parallel_group(asio::co_spawn(strand, pump_bytes(relay, local), asio::deferred),
                                                         asio::co_spawn(strand, pump_bytes(local, relay), asio::deferred))
      .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  relay.shutdown(tcp::socket::shutdown_both, ignored);
  local.shutdown(tcp::socket::shutdown_both, ignored);
  relay.close(ignored);
  local.close(ignored);
}

RelayAttachThread::RelayAttachThread(RelayConfig config, std::shared_ptr<std::atomic<bool>> start_now,
                                     std::chrono::milliseconds delay, const Guard& guard)
    : stop_(config.stop) {
  asio::co_spawn(io_, delayed_relay_start(std::move(config), std::move(start_now), delay),
                 asio::bind_cancellation_slot(cancel_.slot(), [stop = stop_](const std::exception_ptr& thrown) {
                   // A cancelled attach ends by the error its next wait throws.
                   if (thrown && !stop->load()) std::rethrow_exception(thrown);
                 }));
  thread_ = std::jthread([this, guard] {
    (void)win::set_thread_description(u"mw-relay");
    if (guard)
      guard([this] { io_.run(); });
    else
      io_.run();
  });
}

RelayAttachThread::~RelayAttachThread() { stop(); }

void RelayAttachThread::stop() {
  stop_->store(true);
  // The signal belongs to the io_context's thread; once the attach has ended, nothing runs it.
  asio::post(io_, [this] { cancel_.emit(asio::cancellation_type::terminal); });
  if (thread_.joinable()) thread_.join();
}

}  // namespace mw::net
