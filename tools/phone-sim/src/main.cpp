// phone-sim: the phone's side of the wire protocol, for tests and demos.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/discovery/mdns.hpp"
#include "mw/phone_sim/options.hpp"
#include "mw/phone_sim/pairing_state.hpp"
#include "mw/phone_sim/phone_session.hpp"

namespace asio = boost::asio;
using namespace mw::phone_sim;

namespace {

// How long stopping waits for the sessions to finish once their connections are closed; they
// end at once, so this only bounds a session that does not.
constexpr std::chrono::milliseconds kSessionEndLimit{5000};

// The phone app's own announcement while it streams: its name as the instance, the listening
// address and port.
std::shared_ptr<mw::discovery::mdns::Responder> advertise_phone(const std::string& name,
                                                                const asio::ip::address& address,
                                                                std::uint16_t port) {
  auto responder = mw::discovery::mdns::Responder::start();
  if (!responder) {
    fmt::print(stderr, "phone-sim: --advertise: {}\n", responder.error().text());
    return nullptr;
  }
  mw::discovery::mdns::ServiceDescription s;
  s.service_type = std::string(mw::discovery::kPhoneServiceType);
  s.instance = name;
  s.host_name = "phone-sim.local.";
  if (address.is_v4() && !address.is_unspecified()) s.addresses = {address.to_v4()};
  s.port = port;
  if (auto ok = (*responder)->register_service(s); !ok) {
    fmt::print(stderr, "phone-sim: --advertise: {}\n", ok.error().text());
    return nullptr;
  }
  fmt::print("state: advertising {}\n", s.full_name());
  std::fflush(stdout);
  return std::move(*responder);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto options = parse_options(args);
  if (!options) {
    fmt::print(stderr, "phone-sim: {}\n", options.error());
    return 2;
  }
  if (options->help) {
    fmt::print("{}", usage_text());
    return 0;
  }
  auto pairing = load_pairing_state(options->state_file);
  if (!pairing) {
    fmt::print(stderr, "phone-sim: {}\n", pairing.error());
    return 1;
  }

  // The context outlives the event loop: whatever task the loop still holds when it goes may
  // refer to it.
  SimContext ctx;
  asio::io_context io;
  ctx.options = std::move(*options);
  ctx.pairing = std::move(*pairing);
  ctx.out = [](const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
  };
  const Options& o = ctx.options;
  if (o.save_dir) {
    if (auto made = mw::create_directories(*o.save_dir); !made) {
      fmt::print(stderr, "phone-sim: --save-dir {}: {}\n", o.save_dir->string(), made.error().message());
      return 1;
    }
    ctx.saver.emplace(*o.save_dir);
  }

  asio::signal_set signals(io, SIGINT, SIGTERM);
  signals.async_wait([&](const boost::system::error_code& ec, int sig) {
    if (ec) return;
    ctx.out(fmt::format("state: stopping ({})", sig == SIGINT ? "SIGINT" : "SIGTERM"));
    io.stop();
  });
  std::optional<mw::Timer> duration;
  if (o.duration) {
    duration.emplace(io);
    duration->expires_after(*o.duration);
    duration->async_wait([&](const boost::system::error_code& ec) {
      if (ec) return;
      ctx.out("state: stopping (duration reached)");
      io.stop();
    });
  }
  if (o.once || o.knock_host) {
    ctx.on_session_end = [&] {
      ctx.out("state: stopping (session over)");
      io.stop();
    };
  }

  ctx.out(fmt::format("state: phone {} ({}){}", ctx.pairing.phone_id, o.name,
                      ctx.pairing.tokens.empty() ? "" : fmt::format(", paired with {} PC(s)", ctx.pairing.tokens.size())));
  std::optional<asio::ip::tcp::acceptor> acceptor;
  std::shared_ptr<mw::discovery::mdns::Responder> advertiser;
  if (o.knock_host) {
    asio::co_spawn(io, knock(ctx), asio::detached);
  } else {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(o.bind, ec);
    if (ec) {
      fmt::print(stderr, "phone-sim: --bind {}: {}\n", o.bind, ec.message());
      return 2;
    }
    acceptor.emplace(io);
    const asio::ip::tcp::endpoint ep(address, o.port);
    acceptor->open(ep.protocol(), ec);
    if (!ec) acceptor->set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor->bind(ep, ec);
    if (!ec) acceptor->listen(asio::socket_base::max_listen_connections, ec);
    if (ec) {
      fmt::print(stderr, "phone-sim: cannot listen on {}:{}: {}\n", o.bind, o.port, ec.message());
      return 1;
    }
    asio::co_spawn(io, serve(*acceptor, ctx), asio::detached);
    if (o.advertise) {
      advertiser = advertise_phone(o.name, address, acceptor->local_endpoint().port());
      if (!advertiser) return 1;
    }
  }
  io.run();
  if (acceptor) {
    boost::system::error_code ec;
    acceptor->close(ec);
  }
  end_sessions(io, ctx, kSessionEndLimit);
  return 0;
}
