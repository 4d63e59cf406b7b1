// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "features/knock.hpp"

#include <array>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/v6_only.hpp>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/net/token.hpp"
#include "mw/protocol/handshake_messages.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::app {
namespace asio = boost::asio;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

constexpr std::size_t kReadBuffer = 16384;
constexpr auto kUseTuple = asio::as_tuple(asio::use_awaitable);

std::string socket_text(const tcp::endpoint& e) {
  if (e.address().is_v6()) return fmt::format("[{}]:{}", e.address().to_string(), e.port());
  return fmt::format("{}:{}", e.address().to_string(), e.port());
}

KnockConfig with_defaults(KnockConfig c) {
  if (!c.pc_id) c.pc_id = [] { return net::load_pc_identity().first; };
  if (!c.is_paired)
    c.is_paired = [](std::string_view id, std::string_view key) {
      return net::load_token_store(net::token_store_path()).is_paired(id, key);
    };
  if (!c.adapters) c.adapters = [] { return discovery::list_adapters(); };
  return c;
}

// The first complete frame within the window, or nothing.
asio::awaitable<std::optional<protocol::Frame>> read_first_frame(tcp::socket& socket,
                                                                 Clock::time_point deadline) {
  protocol::FrameDecoder decoder;
  std::vector<std::uint8_t> buffer(kReadBuffer);
  Timer timer(socket.get_executor());
  for (;;) {
    if (Clock::now() >= deadline) co_return std::nullopt;
    timer.expires_at(deadline);
    auto result = co_await (socket.async_read_some(asio::buffer(buffer), kUseTuple) ||
                            timer.async_wait(kUseTuple));
    if (result.index() == 1) co_return std::nullopt;  // the window closed
    auto [ec, n] = std::get<0>(result);
    if (ec || n == 0) co_return std::nullopt;
    auto frames = protocol::decode_frames(decoder, std::span(buffer.data(), n));
    if (!frames.empty()) co_return std::move(frames.front());
  }
}

constexpr std::string_view kEveryAddress = "::";

// Binds `acceptor` to the first address `host` resolves to that binds, and listens there.
// `resolved` tells whether the name gave any address. An IPv6 socket takes IPv4 peers too.
bool listen_on(tcp::acceptor& acceptor, const std::string& host, std::uint16_t port, bool& resolved,
               boost::system::error_code& ec) {
  tcp::resolver resolver(acceptor.get_executor());
  auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::passive | tcp::resolver::numeric_host, ec);
  resolved = !ec && !results.empty();
  if (!ec && results.empty()) ec = asio::error::host_not_found;
  for (const auto& entry : results) {
    acceptor.close(ec);
    acceptor.open(entry.endpoint().protocol(), ec);
    if (ec) continue;
    acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec && entry.endpoint().address().is_v6()) acceptor.set_option(asio::ip::v6_only(false), ec);
    if (!ec) acceptor.bind(entry.endpoint(), ec);
    if (!ec) acceptor.listen(128, ec);
    if (!ec) return true;
  }
  boost::system::error_code ignored;
  acceptor.close(ignored);
  return false;
}

// An IPv4 peer of a dual-stack socket arrives as an IPv4-mapped IPv6 address; it is an IPv4
// peer for everything that follows (its text, the dial-back, the pinning).
tcp::endpoint plain_peer(const tcp::endpoint& e) {
  if (e.address().is_v6() && e.address().to_v6().is_v4_mapped())
    return {asio::ip::make_address_v4(asio::ip::v4_mapped, e.address().to_v6()), e.port()};
  return e;
}

struct Listener {
  net::NetworkHandle network;
  KnockConfig config;
  std::string pc_id;
  Clock::time_point last_dial_back;

  bool is_live() const { return std::holds_alternative<net::status::Live>(network.status.get()); }

  void knock(tcp::socket socket, const tcp::endpoint& peer) {
    boost::system::error_code ignored;
    socket.close(ignored);
    const std::string who = socket_text(peer);
    if (is_live()) {
      config.output.out(fmt::format("[knock] {} knocked while already streaming — ignored", who));
      return;
    }
    const auto now = Clock::now();
    if (now < last_dial_back || now - last_dial_back < config.dial_back_spacing) return;
    last_dial_back = now;
    const std::string host = peer.address().to_string();
    config.output.out(fmt::format("[knock] {} asked us to dial back — dialing {} now", who, host));
    net::connect_to(network, host, config.phone_port);
  }

  asio::awaitable<void> hello(tcp::socket socket, const tcp::endpoint& peer,
                              protocol::PhoneHello hello) {
    const std::string who = socket_text(peer);
    std::optional<std::string> streaming;
    {
      const auto status = network.status.get();
      if (std::holds_alternative<net::status::Live>(status) ||
          std::holds_alternative<net::status::InUse>(status))
        streaming = net::streaming_phone(network);
    }
    const std::string name_key = fmt::format("Myrtlewave — {}", hello.phone_name);
    const bool paired = config.is_paired(hello.phone_id, name_key);

    if (hello.target_pc_id != pc_id) {
      config.output.out(fmt::format("[knock] {} phoneHello for a different PC — ignored", who));
      co_return;  // the socket closes with this frame
    }
    if (!streaming || *streaming == hello.phone_id) {
      config.output.out(fmt::format("[knock] {} phoneHello for this PC — beginning server handshake", who));
      net::send_command(network, net::command::AdoptSession{std::move(socket), std::move(hello)});
      co_return;
    }
    if (paired && hello.takeover.value_or(false)) {
      config.output.out(fmt::format("[knock] {} takeover requested by a paired phone — accepting", who));
      net::send_command(network, net::command::AdoptSession{std::move(socket), std::move(hello)});
      co_return;
    }
    protocol::SessionReply reply;
    reply.result = protocol::SessionResult::Busy;
    {
      const auto status = network.status.get();
      if (const auto* in_use = std::get_if<net::status::InUse>(&status)) reply.owner_name = in_use->owner;
      else if (const auto* live = std::get_if<net::status::Live>(&status)) reply.owner_name = live->name;
    }
    if (paired) reply.takeover = true;
    config.output.out(fmt::format("[knock] {} phoneHello while another phone owns the session — replying busy", who));
    const Bytes frame = protocol::encode_session_reply(reply);
    (void)co_await asio::async_write(socket, asio::buffer(frame), kUseTuple);
    boost::system::error_code ignored;
    socket.close(ignored);
  }

  asio::awaitable<void> visit(tcp::socket socket) {
    boost::system::error_code ec;
    const tcp::endpoint peer = plain_peer(socket.remote_endpoint(ec));
    if (ec) co_return;
    const auto deadline = Clock::now() + config.first_frame_window;
    if (peer.address().is_v4()) {
      const auto adapters = config.adapters();
      if (auto index = choose_adapter(adapters, peer.address().to_v4()))
        discovery::pin_socket_to_interface(socket.native_handle(), *index);
    }
    auto frame = co_await read_first_frame(socket, deadline);
    if (frame && frame->kind == protocol::FrameKind::PhoneHello) {
      if (auto decoded = protocol::decode_phone_hello(frame->payload)) {
        co_await hello(std::move(socket), peer, std::move(*decoded));
        co_return;
      }
    }
    knock(std::move(socket), peer);
  }
};

}  // namespace

std::optional<std::uint32_t> choose_adapter(std::span<const discovery::AdapterAddress> adapters,
                                            const asio::ip::address_v4& peer) {
  std::optional<std::uint32_t> best;
  int best_prefix = -1;
  const std::uint32_t p = peer.to_uint();
  for (const auto& a : adapters) {
    const std::uint32_t addr = a.address.to_uint();
    if (a.is_virtual || addr == 0x7F000001u || (addr >> 16) == 0xA9FEu) continue;
    const std::uint32_t mask = a.prefix_len == 0    ? 0u
                               : a.prefix_len >= 32 ? 0xFFFFFFFFu
                                                    : 0xFFFFFFFFu << (32 - a.prefix_len);
    if (((addr ^ p) & mask) != 0) continue;
    if (static_cast<int>(a.prefix_len) >= best_prefix) {
      best_prefix = a.prefix_len;
      best = a.if_index;
    }
  }
  return best;
}

asio::awaitable<void> knock_listener(net::NetworkHandle network, KnockConfig config) {
  config = with_defaults(std::move(config));
  auto executor = co_await asio::this_coro::executor;
  tcp::acceptor acceptor(executor);
  boost::system::error_code ec;
  bool resolved = false;
  bool bound = listen_on(acceptor, config.listen_address, config.port, resolved, ec);
  if (!bound && config.listen_address == kEveryAddress) {
    // No IPv6 on this machine (or no dual-stack socket): every IPv4 interface alone.
    bound = listen_on(acceptor, "0.0.0.0", config.port, resolved, ec);
  }
  if (!bound) {
    const std::string why = !resolved ? std::string("could not resolve to any address") : ec.message();
    config.output.err(fmt::format("[knock] could not listen on {}: {}", config.port, why));
    config.output.err("[knock]     tap-to-connect will wait for our own retry instead");
    co_return;
  }
  const std::uint16_t port = acceptor.local_endpoint(ec).port();
  config.output.out(fmt::format("  knock: listening on port {} (tap this computer on the phone to connect at once)",
                       config.port));
  if (config.on_listening) config.on_listening(port);

  Listener listener{network, config, config.pc_id(), Clock::now() - config.dial_back_spacing};
  for (;;) {
    auto [accept_ec, socket] = co_await acceptor.async_accept(kUseTuple);
    if (accept_ec) {
      if (accept_ec == asio::error::operation_aborted) co_return;
      Timer pause(executor);
      pause.expires_after(config.accept_backoff);
      (void)co_await pause.async_wait(kUseTuple);
      continue;
    }
    // One visitor at a time: the next accept waits until this one is decided.
    co_await listener.visit(std::move(socket));
  }
}

void spawn_knock_listener(const asio::any_io_executor& executor, net::NetworkHandle network,
                          KnockConfig config, TaskFailureHandler on_failure) {
  asio::co_spawn(executor, knock_listener(std::move(network), std::move(config)),
                 [on_failure = std::move(on_failure)](std::exception_ptr error) {
                   if (error && on_failure) on_failure(error);
                 });
}

void start_knock_listener(AppContext& app, const asio::any_io_executor& executor, KnockConfig config) {
  config.output = app.output;
  spawn_knock_listener(executor, app.network, std::move(config), app.task_failure_handler("the knock listener"));
}

}  // namespace mw::app
