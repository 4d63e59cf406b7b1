// rendezvous-sim: the rendezvous service and the relay, on loopback, for tests, benchmarks and
// the demo. One line on standard output per request and per relay event.
#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <fmt/format.h>

#include "mw/rendezvous_sim/sim.hpp"

namespace {

using mw::rendezvous_sim::SimOptions;

constexpr std::string_view kUsage = R"(rendezvous-sim: a stand-in rendezvous service and relay.

Usage: rendezvous-sim [options]
  --bind ADDR            address of every listener (default 127.0.0.1)
  --http-port N          the HTTP service's port (default 0: the system's choice)
  --relay-port N         the relay's control port (default 0: the system's choice)
  --phone-port N         the relay's phone-facing port (default 0: chosen at the first attach)
  --status PATH=CODE     answer CODE to POSTs whose path ends in PATH (/register, /offline)
  --http-fault NAME      silent (read the request, never answer) or close (close unanswered)
  --relay-fault NAME     silent, close (after AUTH), no-challenge, bad-port, lower-case-port,
                         cr-in-challenge, long-line, close-after-port
Prints "listening http N relay M" once both listeners are up.
)";

bool read_port(std::string_view text, std::uint16_t& port) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  return ec == std::errc() && end == text.data() + text.size();
}

int usage_error(std::string_view message) {
  fmt::print(stderr, "rendezvous-sim: {}\n{}", message, kUsage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  SimOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--help") {
      fmt::print("{}", kUsage);
      return 0;
    }
    if (i + 1 >= argc) return usage_error(fmt::format("{} needs a value", arg));
    const std::string_view value = argv[++i];
    if (arg == "--bind") {
      options.bind = value;
    } else if (arg == "--http-port" || arg == "--relay-port" || arg == "--phone-port") {
      std::uint16_t& port = arg == "--http-port" ? options.http_port
                            : arg == "--relay-port" ? options.relay_port
                                                    : options.phone_port;
      if (!read_port(value, port)) return usage_error(fmt::format("bad port `{}`", value));
    } else if (arg == "--status") {
      const auto eq = value.find('=');
      unsigned code = 0;
      if (eq == std::string_view::npos ||
          std::from_chars(value.data() + eq + 1, value.data() + value.size(), code).ec != std::errc() || code < 100 ||
          code > 999)
        return usage_error(fmt::format("bad --status `{}`", value));
      options.status[std::string(value.substr(0, eq))] = code;
    } else if (arg == "--http-fault") {
      auto fault = mw::rendezvous_sim::http_fault_named(value);
      if (!fault) return usage_error(fmt::format("unknown HTTP fault `{}`", value));
      options.http_fault = *fault;
    } else if (arg == "--relay-fault") {
      auto fault = mw::rendezvous_sim::relay_fault_named(value);
      if (!fault) return usage_error(fmt::format("unknown relay fault `{}`", value));
      options.relay_fault = *fault;
    } else {
      return usage_error(fmt::format("unknown option `{}`", arg));
    }
  }

  boost::asio::io_context io;
  auto say = [](std::string_view line) {
    fmt::print("{}\n", line);
    std::fflush(stdout);
  };
  try {
    mw::rendezvous_sim::Sim sim(io, options, say);
    say(fmt::format("listening http {} relay {}", sim.http_port(), sim.relay_port()));
    boost::asio::signal_set signals(io, SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code&, int) { io.stop(); });
    io.run();
  } catch (const std::exception& e) {
    fmt::print(stderr, "rendezvous-sim: {}\n", e.what());
    return 1;
  }
  return 0;
}
