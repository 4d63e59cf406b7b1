// signal-sim: a stand-in for the signalling service on 127.0.0.1, for tests and demos.
//
// It answers a host's registration with a room code (and a relay entry when given one), prints
// every frame it receives as one "recv <text>" line on standard output, and takes one command
// per line on standard input to play viewers and to misbehave on purpose (see usage()).
// Real pages may connect too: a connection whose first frame is "viewer" is a page, which the
// service joins to the room by code or credential and relays to and from the host, as the
// real service does.

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket/stream.hpp>

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "frames.hpp"
#include "mw/base/json.hpp"

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using net::ip::tcp;
using mw::tools::TurnEntry;

constexpr auto kAwait = net::as_tuple(net::use_awaitable);

// How the service answers a host's registration.
enum class Answer { Hosted, Manual, Ping, Close, Eof, NumericCode, NotJson, Refuse };

struct Options {
  std::uint16_t port = 0;
  std::string code = "482913";
  std::optional<TurnEntry> turn;
  Answer answer = Answer::Hosted;
  bool leave_on_kick = true;
  // How long a page's credential waits for the host's claim before "unknown browser".
  std::chrono::milliseconds claim_wait{3000};
};

constexpr std::string_view kUsage =
    "usage: signal-sim [--port N] [--code TEXT] [--turn USER CREDENTIAL URL[,URL...]]\n"
    "                  [--answer hosted|manual|ping|close|eof|numeric-code|not-json|refuse]\n"
    "                  [--keep-kicked] [--claim-wait MS]\n"
    "stdin: join ID [CODE] | credential ID CRED | offer ID [relay] | offer-raw ID [PAYLOAD-JSON]\n"
    "       | ice ID CANDIDATE | auth ID PAYLOAD-JSON | leave ID | turn USER CRED URLS\n"
    "       | hosted CODE | closed | send TEXT | ping | close | drop | quit\n";

void say(std::string_view line) {
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

[[noreturn]] void quit(int status) {
  std::fflush(stdout);
  std::_Exit(status);
}

std::optional<std::uint64_t> read_u64(std::string_view text) {
  std::uint64_t v = 0;
  const auto* end = text.data() + text.size();
  auto [p, ec] = std::from_chars(text.data(), end, v);
  if (ec != std::errc{} || p != end || text.empty()) return std::nullopt;
  return v;
}

// Splits off the first blank-separated word; `rest` keeps what follows, unchanged after one blank.
std::string_view next_word(std::string_view& rest) {
  while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
  const auto blank = rest.find(' ');
  const auto word = rest.substr(0, blank);
  rest = blank == std::string_view::npos ? std::string_view{} : rest.substr(blank + 1);
  return word;
}

struct Outgoing {
  enum class Kind { Text, Ping, Close } kind = Kind::Text;
  std::string text;
};

struct Connection {
  explicit Connection(tcp::socket socket) : ws(std::move(socket)) {}
  websocket::stream<beast::tcp_stream> ws;
  std::deque<Outgoing> queue;
  bool writing = false;
  bool open = true;
  bool registered = false;
  std::set<std::uint64_t> viewers;
  // A page's connection: its id in the room once it joined, and whether the host claimed it.
  bool page = false;
  std::optional<std::uint64_t> page_id;
  bool claimed = false;
};

class Sim {
 public:
  Sim(net::io_context& io, Options options) : io_(io), opt_(std::move(options)) {}

  void start(tcp::acceptor acceptor) {
    net::co_spawn(io_, accept_loop(std::move(acceptor)), net::detached);
  }

  void command(std::string_view line);

 private:
  net::awaitable<void> accept_loop(tcp::acceptor acceptor) {
    for (;;) {
      auto [ec, socket] = co_await acceptor.async_accept(kAwait);
      if (ec) {
        say("accept failed: " + ec.message());
        continue;
      }
      auto c = std::make_shared<Connection>(std::move(socket));
      net::co_spawn(io_, serve(c), net::detached);
    }
  }

  net::awaitable<void> serve(std::shared_ptr<Connection> c) {
    // No keep-alive pings of our own: a ping is something tests send on purpose.
    websocket::stream_base::timeout t{};
    t.handshake_timeout = std::chrono::seconds(30);
    t.idle_timeout = websocket::stream_base::none();
    t.keep_alive_pings = false;
    c->ws.set_option(t);
    auto [hec] = co_await c->ws.async_accept(kAwait);
    if (hec) {
      say("handshake failed: " + hec.message());
      co_return;
    }
    // Until its first frame says otherwise a connection is taken for a host, but a page that
    // connects while a host holds the room does not displace it.
    if (!current_ || !current_->open || !current_->registered) {
      say("host connected");
      current_ = c;
    } else {
      say("connection accepted");
    }
    beast::flat_buffer buffer;
    for (;;) {
      auto [ec, n] = co_await c->ws.async_read(buffer, kAwait);
      if (ec) {
        const std::string who = c->page ? "page" : "host";
        if (ec == websocket::error::closed)
          say(who + " closed the connection");
        else
          say(who + " connection ended: " + ec.message());
        break;
      }
      auto text = beast::buffers_to_string(buffer.data());
      buffer.consume(buffer.size());
      if (!c->ws.got_text()) {
        say("recv-binary " + std::to_string(text.size()) + " bytes");
        continue;
      }
      say((c->page ? "page recv " : "recv ") + text);
      on_frame(c, text);
    }
    c->open = false;
    c->queue.clear();
    if (c->page) {
      page_gone(c);
    } else if (c->registered) {
      // The room is over for every page still in it.
      for (auto& [id, weak] : pages_)
        if (auto p = weak.lock()) send_text(p, mw::tools::closed_frame());
    }
    if (current_ == c) current_.reset();
  }

  std::shared_ptr<Connection> registered_host() const {
    return current_ && current_->open && current_->registered ? current_ : nullptr;
  }

  std::shared_ptr<Connection> page_by_id(std::uint64_t id) const {
    auto it = pages_.find(id);
    return it == pages_.end() ? nullptr : it->second.lock();
  }

  void page_gone(const std::shared_ptr<Connection>& c) {
    if (!c->page_id) return;
    const auto id = *c->page_id;
    pages_.erase(id);
    if (auto host = registered_host(); host && host->viewers.erase(id) > 0)
      send_text(host, mw::tools::viewer_left_frame(id));
    say("page left viewer=" + std::to_string(id));
  }

  void close_page(const std::shared_ptr<Connection>& p) {
    if (!p->open) return;
    send(p, {Outgoing::Kind::Close, {}});
  }

  // A page's frames: "viewer" joins it to the room, "offer" and "auth" go to the host tagged
  // with the page's id.
  void on_page_frame(const std::shared_ptr<Connection>& c, const mw::json::Value& value, const std::string& t) {
    if (t == "viewer") {
      if (c->page_id) {
        send_text(c, mw::tools::error_frame("already in a room"));
        return;
      }
      auto host = registered_host();
      const auto* code = value.find("code");
      const auto* credential = value.find("credential");
      if (credential && credential->is_string()) {
        if (!host) {
          send_text(c, mw::tools::error_frame("unknown browser"));
          return;
        }
        const auto id = next_page_id_++;
        c->page_id = id;
        pages_[id] = c;
        host->viewers.insert(id);
        send_text(host, mw::tools::credential_joined_frame(id, credential->as_string()));
        say("page joined viewer=" + std::to_string(id) + " credential=" + credential->as_string());
        auto timer = std::make_shared<net::steady_timer>(io_, opt_.claim_wait);
        timer->async_wait([this, c, timer](boost::system::error_code ec) {
          if (ec || c->claimed || !c->open || !c->page_id) return;
          say("unclaimed viewer=" + std::to_string(*c->page_id));
          send_text(c, mw::tools::error_frame("unknown browser"));
          close_page(c);
        });
        return;
      }
      if (!code || !code->is_string() || code->as_string() != opt_.code || !host) {
        send_text(c, mw::tools::error_frame("no such code"));
        say("refused a page: no such code");
        return;
      }
      const auto id = next_page_id_++;
      c->page_id = id;
      pages_[id] = c;
      host->viewers.insert(id);
      send_text(host, mw::tools::viewer_joined_frame(id));
      say("page joined viewer=" + std::to_string(id));
      send_text(c, opt_.turn ? mw::tools::turn_frame(*opt_.turn) : std::string(R"({"turn":null,"type":"turn"})"));
      return;
    }
    if (!c->page_id) {
      send_text(c, mw::tools::error_frame("join a room first"));
      return;
    }
    auto host = registered_host();
    if (!host) return;
    const auto* payload = value.find("payload");
    if (t == "offer") {
      const auto* relay = value.find("relay");
      send_text(host, mw::tools::offer_frame(*c->page_id, payload, relay && relay->is_bool() && relay->as_bool()));
      say("relayed offer from viewer=" + std::to_string(*c->page_id));
    } else if (t == "auth" && payload) {
      send_text(host, mw::tools::auth_frame(*c->page_id, *payload));
      say("relayed auth from viewer=" + std::to_string(*c->page_id));
    }
  }

  // A host frame addressed to a real page goes to it unchanged.
  void to_page(std::uint64_t id, std::string_view text) {
    if (auto p = page_by_id(id)) send_text(p, std::string(text));
  }

  void send(const std::shared_ptr<Connection>& c, Outgoing out) {
    if (!c->open) return;
    c->queue.push_back(std::move(out));
    if (!c->writing) {
      c->writing = true;
      net::co_spawn(io_, drain(c), net::detached);
    }
  }
  void send_text(const std::shared_ptr<Connection>& c, std::string text) {
    send(c, {Outgoing::Kind::Text, std::move(text)});
  }

  // The only writer of a connection: Beast allows one outstanding write at a time.
  net::awaitable<void> drain(std::shared_ptr<Connection> c) {
    while (!c->queue.empty()) {
      auto out = std::move(c->queue.front());
      c->queue.pop_front();
      boost::system::error_code ec;
      switch (out.kind) {
        case Outgoing::Kind::Text: {
          c->ws.text(true);
          auto [wec, n] = co_await c->ws.async_write(net::buffer(out.text), kAwait);
          ec = wec;
          if (!ec) say("sent " + out.text);
          break;
        }
        case Outgoing::Kind::Ping: {
          auto [pec] = co_await c->ws.async_ping({}, kAwait);
          ec = pec;
          if (!ec) say("sent ping");
          break;
        }
        case Outgoing::Kind::Close: {
          auto [cec] = co_await c->ws.async_close(websocket::close_code::normal, kAwait);
          ec = cec;
          if (!ec) say("sent close");
          break;
        }
      }
      if (ec) {
        say("send failed: " + ec.message());
        c->queue.clear();
      }
    }
    c->writing = false;
  }

  void drop(const std::shared_ptr<Connection>& c) {
    boost::system::error_code ignored;
    auto& socket = beast::get_lowest_layer(c->ws).socket();
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
    c->open = false;
    c->queue.clear();
    say("dropped the connection");
  }

  void answer_registration(const std::shared_ptr<Connection>& c) {
    switch (opt_.answer) {
      case Answer::Hosted:
        send_text(c, mw::tools::hosted_frame(opt_.code, opt_.turn));
        c->registered = true;
        say("registered code=" + opt_.code);
        return;
      case Answer::Manual:
        say("registration left unanswered");
        return;
      case Answer::Ping:
        send(c, {Outgoing::Kind::Ping, {}});
        return;
      case Answer::Close:
        send(c, {Outgoing::Kind::Close, {}});
        return;
      case Answer::Eof:
        drop(c);
        return;
      case Answer::NumericCode:
        send_text(c, R"({"code":482913,"type":"hosted"})");
        return;
      case Answer::NotJson:
        send_text(c, "this is not JSON");
        return;
      case Answer::Refuse:
        send_text(c, mw::tools::error_frame("no rooms are available"));
        return;
    }
  }

  void on_frame(const std::shared_ptr<Connection>& c, std::string_view text) {
    auto value = mw::json::parse(text);
    if (!value) {
      say("bad frame: not JSON");
      return;
    }
    const auto* type = value->find("type");
    if (!type || !type->is_string()) {
      say("bad frame: no type");
      return;
    }
    const auto& t = type->as_string();
    if (!c->registered && (c->page || t == "viewer")) {
      if (!c->page) {
        c->page = true;
        // Taken for a host at its handshake: give the room back to the host that holds it.
        if (current_ == c) current_ = last_host_.lock();
      }
      on_page_frame(c, *value, t);
      return;
    }
    if (t == "host") {
      if (c->registered) {
        send_text(c, mw::tools::error_frame("this connection already hosts a room"));
        return;
      }
      answer_registration(c);
      if (c->registered) last_host_ = c;
      return;
    }
    if (!c->registered) {
      send_text(c, mw::tools::error_frame("register as a host first"));
      return;
    }
    const auto* viewer = value->find("viewer");
    const auto id = viewer && (viewer->is_int() || viewer->is_uint()) && !(viewer->is_int() && viewer->as_int() < 0)
                        ? std::optional<std::uint64_t>(viewer->is_int() ? static_cast<std::uint64_t>(viewer->as_int())
                                                                        : viewer->as_uint())
                        : std::nullopt;
    if (t == "kick" && id) {
      say("kicked viewer=" + std::to_string(*id));
      // The service closes the kicked page, which the host then hears about as a departure.
      if (opt_.leave_on_kick && c->viewers.erase(*id) > 0) send_text(c, mw::tools::viewer_left_frame(*id));
      if (auto p = page_by_id(*id)) {
        p->page_id.reset();
        pages_.erase(*id);
        close_page(p);
      }
    } else if (t == "claim" && id) {
      say("claimed viewer=" + std::to_string(*id));
      if (auto p = page_by_id(*id)) p->claimed = true;
    } else if (t == "answer" && id) {
      say("answer for viewer=" + std::to_string(*id));
      to_page(*id, text);
    } else if (t == "ice" && id) {
      to_page(*id, text);
    } else if (t == "authReply" && id) {
      say("authReply for viewer=" + std::to_string(*id));
      to_page(*id, text);
    }
  }

  std::shared_ptr<Connection> host_or_complain() {
    if (!current_ || !current_->open) {
      say("error: no host is connected");
      return nullptr;
    }
    return current_;
  }

  net::io_context& io_;
  Options opt_;
  std::shared_ptr<Connection> current_;
  std::weak_ptr<Connection> last_host_;
  // Real pages by their id in the room; scripted viewers use small ids, pages count from 100.
  std::map<std::uint64_t, std::weak_ptr<Connection>> pages_;
  std::uint64_t next_page_id_ = 100;
};

void Sim::command(std::string_view line) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::string_view rest = line;
  const auto verb = next_word(rest);
  if (verb.empty()) return;
  if (verb == "quit") quit(0);

  auto c = host_or_complain();
  if (!c) return;
  auto need_id = [&]() -> std::optional<std::uint64_t> {
    auto id = read_u64(next_word(rest));
    if (!id) say("error: " + std::string(verb) + " needs a viewer id");
    return id;
  };

  if (verb == "join") {
    auto id = need_id();
    if (!id) return;
    const auto code = next_word(rest);
    if (!code.empty() && code != opt_.code) {
      say("refused viewer=" + std::to_string(*id) + ": wrong code");
      return;
    }
    c->viewers.insert(*id);
    send_text(c, mw::tools::viewer_joined_frame(*id));
  } else if (verb == "credential") {
    auto id = need_id();
    if (!id) return;
    c->viewers.insert(*id);
    send_text(c, mw::tools::credential_joined_frame(*id, next_word(rest)));
  } else if (verb == "offer") {
    auto id = need_id();
    if (!id) return;
    const bool relay = next_word(rest) == "relay";
    const mw::json::Value payload(mw::json::Value::Object{{"sdp", mw::json::Value(mw::tools::sample_offer_sdp())},
                                                          {"type", mw::json::Value("offer")}});
    send_text(c, mw::tools::offer_frame(*id, &payload, relay));
  } else if (verb == "offer-raw" || verb == "auth") {
    auto id = need_id();
    if (!id) return;
    std::optional<mw::json::Value> payload;
    if (!rest.empty()) {
      auto parsed = mw::json::parse(rest);
      if (!parsed) {
        say("error: the payload is not JSON: " + parsed.error().text());
        return;
      }
      payload = std::move(*parsed);
    }
    if (verb == "auth") {
      if (!payload) {
        say("error: auth needs a payload");
        return;
      }
      send_text(c, mw::tools::auth_frame(*id, *payload));
    } else {
      send_text(c, mw::tools::offer_frame(*id, payload ? &*payload : nullptr, false));
    }
  } else if (verb == "ice") {
    auto id = need_id();
    if (!id) return;
    send_text(c, mw::tools::ice_frame(*id, rest));
  } else if (verb == "leave") {
    auto id = need_id();
    if (!id) return;
    c->viewers.erase(*id);
    send_text(c, mw::tools::viewer_left_frame(*id));
  } else if (verb == "turn") {
    TurnEntry turn;
    turn.username = next_word(rest);
    turn.credential = next_word(rest);
    turn.urls = mw::tools::split_commas(next_word(rest));
    send_text(c, mw::tools::turn_frame(turn));
  } else if (verb == "hosted") {
    send_text(c, mw::tools::hosted_frame(next_word(rest), std::nullopt));
  } else if (verb == "closed") {
    send_text(c, mw::tools::closed_frame());
  } else if (verb == "send") {
    send_text(c, std::string(rest));
  } else if (verb == "ping") {
    send(c, {Outgoing::Kind::Ping, {}});
  } else if (verb == "close") {
    send(c, {Outgoing::Kind::Close, {}});
  } else if (verb == "drop") {
    drop(c);
  } else {
    say("error: unknown command " + std::string(verb));
  }
}

[[noreturn]] void usage_exit(int status) {
  std::fputs(kUsage.data(), stderr);
  std::exit(status);
}

Options parse_options(int argc, char** argv) {
  Options o;
  std::vector<std::string_view> args(argv + 1, argv + argc);
  auto value = [&](std::size_t& i) -> std::string_view {
    if (i + 1 >= args.size()) usage_exit(2);
    return args[++i];
  };
  for (std::size_t i = 0; i < args.size(); ++i) {
    const auto a = args[i];
    if (a == "-h" || a == "--help") {
      usage_exit(0);
    } else if (a == "--port") {
      auto p = read_u64(value(i));
      if (!p || *p > 65535) usage_exit(2);
      o.port = static_cast<std::uint16_t>(*p);
    } else if (a == "--code") {
      o.code = value(i);
    } else if (a == "--turn") {
      TurnEntry turn;
      turn.username = value(i);
      turn.credential = value(i);
      turn.urls = mw::tools::split_commas(value(i));
      o.turn = std::move(turn);
    } else if (a == "--answer") {
      const auto m = value(i);
      if (m == "hosted") o.answer = Answer::Hosted;
      else if (m == "manual") o.answer = Answer::Manual;
      else if (m == "ping") o.answer = Answer::Ping;
      else if (m == "close") o.answer = Answer::Close;
      else if (m == "eof") o.answer = Answer::Eof;
      else if (m == "numeric-code") o.answer = Answer::NumericCode;
      else if (m == "not-json") o.answer = Answer::NotJson;
      else if (m == "refuse") o.answer = Answer::Refuse;
      else usage_exit(2);
    } else if (a == "--keep-kicked") {
      o.leave_on_kick = false;
    } else if (a == "--claim-wait") {
      auto ms = read_u64(value(i));
      if (!ms) usage_exit(2);
      o.claim_wait = std::chrono::milliseconds(*ms);
    } else {
      usage_exit(2);
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  auto options = parse_options(argc, argv);
  net::io_context io;
  tcp::acceptor acceptor(io);
  boost::system::error_code ec;
  const tcp::endpoint endpoint(net::ip::address_v4::loopback(), options.port);
  acceptor.open(endpoint.protocol(), ec);
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(endpoint, ec);
  if (!ec) acceptor.listen(net::socket_base::max_listen_connections, ec);
  if (ec) {
    std::fprintf(stderr, "signal-sim: cannot listen on 127.0.0.1:%u: %s\n", unsigned{options.port},
                 ec.message().c_str());
    return 1;
  }
  say("listening port=" + std::to_string(acceptor.local_endpoint().port()));

  Sim sim(io, std::move(options));
  sim.start(std::move(acceptor));

  // Standard input is read on a thread of its own; each line is handled on the I/O thread.
  std::thread([&io, &sim] {
    std::string line;
    while (std::getline(std::cin, line)) net::post(io, [&sim, line] { sim.command(line); });
    net::post(io, [] { say("stdin closed"); });
  }).detach();

  io.run();
  quit(0);
}
