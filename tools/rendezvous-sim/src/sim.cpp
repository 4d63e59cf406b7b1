// GCC 12 mistakes Asio's coroutine frame allocator for a mismatched new/delete pair.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include "mw/rendezvous_sim/sim.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>
#include <unistd.h>

#include <array>
#include <random>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "mw/base/base64.hpp"
#include "mw/base/json.hpp"
#include "mw/base/log_text.hpp"

namespace mw::rendezvous_sim {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using asio::ip::tcp;
using Socket = std::shared_ptr<tcp::socket>;
constexpr auto kAwait = asio::as_tuple(asio::use_awaitable);

// The relay reads longer lines than the PC so the PC's own limit is what a long line meets.
constexpr std::size_t kLineLimit = 64 * 1024;

std::string proof_of(std::string_view secret, std::string_view challenge) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> mac{};
  unsigned int size = 0;
  HMAC(EVP_sha256(), secret.data(), static_cast<int>(secret.size()),
       reinterpret_cast<const unsigned char*>(challenge.data()), challenge.size(), mac.data(), &size);
  return base64_encode(std::span<const std::uint8_t>(mac.data(), size));
}

std::string new_challenge() {
  static thread_local std::mt19937_64 random{std::random_device{}()};
  return fmt::format("{:016x}{:016x}", random(), random());
}

const json::Value* member(const json::Value& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  for (const auto& [k, m] : v.as_object())
    if (k == key) return &m;
  return nullptr;
}

std::string string_member(const json::Value& v, std::string_view key) {
  const json::Value* m = member(v, key);
  return m && m->is_string() ? m->as_string() : std::string();
}

}  // namespace

struct Sim::State : std::enable_shared_from_this<Sim::State> {
  asio::io_context& io;
  SimOptions options;
  Sink out;
  tcp::acceptor http;
  tcp::acceptor relay;
  std::optional<tcp::acceptor> phones;
  std::map<std::string, std::string> secrets;  // pc id -> secret of its last registration
  Socket waiting;                              // the attached control connection, until a phone comes
  std::string waiting_leftover;                // bytes the PC sent after its ATTACH line
  bool stopped = false;

  State(asio::io_context& io, SimOptions o, Sink sink)
      : io(io), options(std::move(o)), out(std::move(sink)), http(io), relay(io) {}

  void say(std::string_view line) { out(line); }

  tcp::acceptor listen(std::uint16_t port) {
    tcp::acceptor a(io);
    const tcp::endpoint at(asio::ip::make_address(options.bind), port);
    a.open(at.protocol());
    a.set_option(tcp::acceptor::reuse_address(true));
    a.bind(at);
    a.listen();
    return a;
  }

  // ---- HTTP -------------------------------------------------------------------------------

  asio::awaitable<void> accept_http(std::shared_ptr<State> self) {
    for (;;) {
      auto [ec, socket] = co_await http.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(io, serve_http(self, std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  asio::awaitable<void> serve_http(std::shared_ptr<State> /*keeps the state alive*/, Socket socket) {
    boost::beast::flat_buffer buffer;
    http::request_parser<http::string_body> parser;
    parser.body_limit(1 << 20);
    auto [ec, n] = co_await http::async_read(*socket, buffer, parser, kAwait);
    if (ec) co_return;
    const auto& request = parser.get();
    const std::string target(request.target());
    std::string kind = target.ends_with("/register") ? "/register" : target.ends_with("/offline") ? "/offline" : "";
    std::string pc_id;
    std::string detail;
    if (auto body = json::parse(request.body())) {
      pc_id = string_member(*body, "pcId");
      if (kind == "/register") {
        secrets[pc_id] = string_member(*body, "secret");
        const json::Value* candidates = member(*body, "candidates");
        detail = fmt::format(" candidates={}", candidates ? json::to_string(*candidates) : "absent");
      }
    } else {
      detail = " body=not-json";
    }
    if (options.http_fault != HttpFault::None) {
      say(fmt::format("http {} {} pcId={}{} -> {}", std::string(request.method_string()), quote_for_log(target), pc_id, detail,
                      options.http_fault == HttpFault::Silent ? "silence" : "close"));
      if (options.http_fault == HttpFault::Silent) {
        // Held open and unanswered until the client gives up.
        char byte;
        co_await socket->async_read_some(asio::buffer(&byte, 1), kAwait);
      }
      co_return;
    }
    unsigned status = 200;
    if (auto it = options.status.find(kind); it != options.status.end()) status = it->second;
    if (kind.empty()) status = 404;
    say(fmt::format("http {} {} pcId={}{} -> {}", std::string(request.method_string()), quote_for_log(target), pc_id,
                    detail, status));
    http::response<http::string_body> response{static_cast<http::status>(status), request.version()};
    response.keep_alive(false);
    response.prepare_payload();
    co_await http::async_write(*socket, response, kAwait);
    boost::system::error_code ignored;
    socket->shutdown(tcp::socket::shutdown_both, ignored);
  }

  // ---- relay ------------------------------------------------------------------------------

  asio::awaitable<void> accept_relay(std::shared_ptr<State> self) {
    for (;;) {
      auto [ec, socket] = co_await relay.async_accept(kAwait);
      if (ec) co_return;
      asio::co_spawn(io, serve_control(self, std::make_shared<tcp::socket>(std::move(socket))), asio::detached);
    }
  }

  static asio::awaitable<std::optional<std::string>> read_line(tcp::socket& s, std::string& buffer) {
    auto [ec, n] = co_await asio::async_read_until(s, asio::dynamic_buffer(buffer, kLineLimit), '\n', kAwait);
    if (ec) co_return std::nullopt;
    std::string line = buffer.substr(0, n - 1);
    buffer.erase(0, n);
    co_return line;
  }

  static asio::awaitable<bool> write(tcp::socket& s, std::string text) {
    auto [ec, n] = co_await asio::async_write(s, asio::buffer(text), kAwait);
    co_return !ec;
  }

  asio::awaitable<void> serve_control(std::shared_ptr<State> self, Socket socket) {
    std::string buffer;
    auto auth = co_await read_line(*socket, buffer);
    if (!auth) co_return;
    if (!auth->starts_with("AUTH ")) {
      say(fmt::format("relay refused {}", quote_for_log(*auth)));
      co_return;
    }
    const std::string pc_id = auth->substr(5);
    say(fmt::format("relay AUTH pcId={}", pc_id));
    std::string challenge = new_challenge();
    switch (options.relay_fault) {
      case RelayFault::Silent: {
        say("relay fault: silence");
        char byte;
        co_await socket->async_read_some(asio::buffer(&byte, 1), kAwait);
        co_return;
      }
      case RelayFault::Close: say("relay fault: close after AUTH"); co_return;
      case RelayFault::NoChallenge:
        say("relay fault: no challenge");
        co_await write(*socket, "HELLO \"pc\"\n");
        co_return;
      case RelayFault::LongLine:
        say("relay fault: long line");
        co_await write(*socket, "CHALLENGE " + std::string(5000, 'x') + "\n");
        co_return;
      case RelayFault::CrInChallenge:
        co_await write(*socket, "CHALLENGE " + challenge.substr(0, 8) + "\r" + challenge.substr(8) + "\r\n");
        break;
      default: co_await write(*socket, fmt::format("CHALLENGE {}\n", challenge)); break;
    }
    auto attach = co_await read_line(*socket, buffer);
    if (!attach) {
      say("relay closed before ATTACH");
      co_return;
    }
    const std::string expected_prefix = fmt::format("ATTACH {} ", pc_id);
    auto secret = secrets.find(pc_id);
    if (!attach->starts_with(expected_prefix) || secret == secrets.end() ||
        attach->substr(expected_prefix.size()) != proof_of(secret->second, challenge)) {
      say(fmt::format("relay ATTACH pcId={} refused ({})", pc_id,
                      secret == secrets.end() ? "not registered" : "bad proof"));
      co_await write(*socket, "DENIED\n");
      co_return;
    }
    if (!phones) {
      phones.emplace(listen(options.phone_port));
      asio::co_spawn(io, accept_phones(self), asio::detached);
    }
    const std::uint16_t phone_port = phones->local_endpoint().port();
    switch (options.relay_fault) {
      case RelayFault::BadPort: co_await write(*socket, "PORT x7\n"); co_return;
      case RelayFault::LowerCasePort: co_await write(*socket, fmt::format("port {}\n", phone_port)); co_return;
      default: break;
    }
    co_await write(*socket, fmt::format("PORT {}\n", phone_port));
    say(fmt::format("relay attached pcId={} phone-port {}", pc_id, phone_port));
    if (options.relay_fault == RelayFault::CloseAfterPort) {
      say("relay fault: close after PORT");
      co_return;
    }
    if (waiting) {
      boost::system::error_code ignored;
      waiting->close(ignored);
    }
    waiting = socket;
    waiting_leftover = std::move(buffer);
  }

  asio::awaitable<void> accept_phones(std::shared_ptr<State> self) {
    for (;;) {
      auto [ec, socket] = co_await phones->async_accept(kAwait);
      if (ec) co_return;
      auto phone = std::make_shared<tcp::socket>(std::move(socket));
      if (!waiting) {
        say("relay phone refused (no PC attached)");
        continue;
      }
      Socket pc = std::exchange(waiting, nullptr);
      std::string leftover = std::exchange(waiting_leftover, {});
      say("relay phone connected");
      asio::co_spawn(io, splice(self, phone, pc, std::move(leftover)), asio::detached);
    }
  }

  // Carries one direction inside the kernel (socket to pipe to socket), as a relay server
  // would: the relay is a test peer, and copying every byte through user space here would be
  // charged to the PC's own splice in the relay benchmark.
  static asio::awaitable<void> pump(Socket from, Socket to, std::shared_ptr<std::uint64_t> count) {
    constexpr std::size_t kBlock = 256 * 1024;
    int pipe_ends[2];
    boost::system::error_code ec;
    from->non_blocking(true, ec);
    if (!ec) to->non_blocking(true, ec);
    if (!ec && ::pipe2(pipe_ends, O_CLOEXEC | O_NONBLOCK) == 0) {
      (void)::fcntl(pipe_ends[1], F_SETPIPE_SZ, static_cast<int>(kBlock));
      for (bool going = true; going;) {
        const ssize_t in = ::splice(from->native_handle(), nullptr, pipe_ends[1], nullptr, kBlock,
                                    SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (in < 0 && errno == EAGAIN) {
          auto [wait_ec] = co_await from->async_wait(tcp::socket::wait_read, kAwait);
          going = !wait_ec;
          continue;
        }
        if (in < 0 && errno == EINTR) continue;
        if (in <= 0) break;
        for (std::size_t left = static_cast<std::size_t>(in); going && left > 0;) {
          const ssize_t out = ::splice(pipe_ends[0], nullptr, to->native_handle(), nullptr, left,
                                       SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
          if (out < 0 && errno == EAGAIN) {
            auto [wait_ec] = co_await to->async_wait(tcp::socket::wait_write, kAwait);
            going = !wait_ec;
          } else if (out < 0 && errno == EINTR) {
          } else if (out <= 0) {
            going = false;
          } else {
            left -= static_cast<std::size_t>(out);
            *count += static_cast<std::uint64_t>(out);
          }
        }
      }
      ::close(pipe_ends[0]);
      ::close(pipe_ends[1]);
    }
    boost::system::error_code ignored;
    from->close(ignored);
    to->close(ignored);
  }

  asio::awaitable<void> splice(std::shared_ptr<State> self, Socket phone, Socket pc, std::string leftover) {
    if (!leftover.empty() && !co_await write(*phone, leftover)) co_return;
    auto up = std::make_shared<std::uint64_t>(0);
    auto down = std::make_shared<std::uint64_t>(0);
    auto ends = std::make_shared<int>(0);
    auto finish = [self, up, down, ends](std::exception_ptr) {
      if (++*ends == 2) self->say(fmt::format("relay phone session ended (up {} bytes, down {} bytes)", *up, *down));
    };
    asio::co_spawn(io, pump(phone, pc, up), finish);
    asio::co_spawn(io, pump(pc, phone, down), finish);
    co_return;
  }
};

std::optional<HttpFault> http_fault_named(std::string_view name) {
  if (name == "none") return HttpFault::None;
  if (name == "silent") return HttpFault::Silent;
  if (name == "close") return HttpFault::Close;
  return std::nullopt;
}

std::optional<RelayFault> relay_fault_named(std::string_view name) {
  static const std::map<std::string_view, RelayFault> kNames = {
      {"none", RelayFault::None},
      {"silent", RelayFault::Silent},
      {"close", RelayFault::Close},
      {"no-challenge", RelayFault::NoChallenge},
      {"bad-port", RelayFault::BadPort},
      {"lower-case-port", RelayFault::LowerCasePort},
      {"cr-in-challenge", RelayFault::CrInChallenge},
      {"long-line", RelayFault::LongLine},
      {"close-after-port", RelayFault::CloseAfterPort},
  };
  auto it = kNames.find(name);
  if (it == kNames.end()) return std::nullopt;
  return it->second;
}

Sim::Sim(asio::io_context& io, SimOptions options, Sink out)
    : state_(std::make_shared<State>(io, std::move(options), std::move(out))) {
  state_->http = state_->listen(state_->options.http_port);
  state_->relay = state_->listen(state_->options.relay_port);
  asio::co_spawn(io, state_->accept_http(state_), asio::detached);
  asio::co_spawn(io, state_->accept_relay(state_), asio::detached);
}

Sim::~Sim() {
  // Closing the acceptors ends the accept loops; sessions in flight end with their sockets.
  auto state = state_;
  asio::post(state->io, [state] {
    boost::system::error_code ignored;
    state->http.close(ignored);
    state->relay.close(ignored);
    if (state->phones) state->phones->close(ignored);
    if (state->waiting) state->waiting->close(ignored);
  });
}

std::uint16_t Sim::http_port() const { return state_->http.local_endpoint().port(); }
std::uint16_t Sim::relay_port() const { return state_->relay.local_endpoint().port(); }

}  // namespace mw::rendezvous_sim
