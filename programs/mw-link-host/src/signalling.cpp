#include "mw/link/signalling.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/link/value_readers.hpp"

namespace mw::link {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace websocket = beast::websocket;
using asio::ip::tcp;

std::optional<TurnServer> parse_turn_server(const mw::json::Value& frame) {
  const auto* turn = frame.find("turn");
  if (!turn || turn->is_null() || !turn->is_object()) return std::nullopt;
  TurnServer out;
  if (const auto* urls = turn->find("urls"); urls && urls->is_array()) {
    for (const auto& u : urls->as_array())
      if (u.is_string()) out.urls.push_back(u.as_string());
  }
  const auto* user = turn->find("username");
  const auto* cred = turn->find("credential");
  if (!user || !user->is_string() || user->as_string().empty()) return std::nullopt;
  if (!cred || !cred->is_string() || cred->as_string().empty()) return std::nullopt;
  if (out.urls.empty()) return std::nullopt;
  out.username = user->as_string();
  out.credential = cred->as_string();
  return out;
}

std::string turn_line(const TurnServer& turn) {
  std::string urls;
  for (std::size_t i = 0; i < turn.urls.size(); ++i) {
    if (i) urls += ',';
    urls += turn.urls[i];
  }
  const auto colon = turn.username.find(':');
  const std::string_view expiry = std::string_view(turn.username).substr(0, colon);
  // Both came from the service: never let them shape our lines.
  return fmt::format("[turn] relay credential received, expires at {} (unix) urls={}",
                     escape_for_log(expiry), escape_for_log(urls));
}

std::expected<SignalUrl, std::string> parse_signal_url(std::string_view url) {
  SignalUrl out;
  std::string_view rest;
  if (url.starts_with("ws://")) {
    rest = url.substr(5);
  } else if (url.starts_with("wss://")) {
    out.tls = true;
    rest = url.substr(6);
  } else {
    return std::unexpected(std::string("URL scheme is not ws or wss"));
  }
  const auto slash = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, slash);
  out.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (out.target.starts_with('#')) out.target = "/";
  if (auto hash = out.target.find('#'); hash != std::string::npos) out.target.resize(hash);
  if (out.target.starts_with('?')) out.target.insert(out.target.begin(), '/');
  if (auto at = authority.rfind('@'); at != std::string_view::npos) authority = authority.substr(at + 1);
  std::string_view port;
  if (authority.starts_with('[')) {  // bracketed IPv6 literal: never split inside it
    const auto close = authority.find(']');
    if (close == std::string_view::npos) return std::unexpected(std::string("invalid IPv6 address in URL"));
    out.host = std::string(authority.substr(1, close - 1));
    const auto after = authority.substr(close + 1);
    if (!after.empty()) {
      if (after[0] != ':') return std::unexpected(std::string("invalid port in URL"));
      port = after.substr(1);
    }
  } else {
    const auto colon = authority.find(':');
    out.host = std::string(authority.substr(0, colon));
    if (colon != std::string_view::npos) port = authority.substr(colon + 1);
  }
  if (out.host.empty()) return std::unexpected(std::string("empty host"));
  if (!port.empty()) {
    auto p = parse_port(port);
    if (!p) return std::unexpected(std::string("invalid port number"));
    out.port = std::to_string(*p);
  } else {
    out.port = out.tls ? "443" : "80";
  }
  return out;
}

std::string describe_signal_item(const SignalItem& item) {
  using K = SignalItem::Kind;
  switch (item.kind) {
    case K::End: return "None";
    case K::Text: return fmt::format("Some(Text({}))", quote_for_log(item.data));
    case K::Binary: return fmt::format("Some(Binary({} bytes))", item.data.size());
    case K::Ping: return fmt::format("Some(Ping({} bytes))", item.data.size());
    case K::Pong: return fmt::format("Some(Pong({} bytes))", item.data.size());
    case K::Close:
      return fmt::format("Some(Close(code={}, reason={}))", item.close_code, quote_for_log(item.data));
    case K::Error: return fmt::format("Some(Error({}))", escape_for_log(item.data));
  }
  return "None";
}

namespace {

template <typename Stream>
class Connection final : public SignalConnection {
 public:
  template <typename... A>
  explicit Connection(A&&... a) : ws_(std::forward<A>(a)...) {
    ws_.control_callback([this](websocket::frame_type kind, beast::string_view payload) {
      if (!report_control_ || control_) return;
      SignalItem item;
      item.data = std::string(payload);
      if (kind == websocket::frame_type::ping) item.kind = SignalItem::Kind::Ping;
      else if (kind == websocket::frame_type::pong) item.kind = SignalItem::Kind::Pong;
      else return;  // a close is reported by the read itself
      control_ = std::move(item);
      // The WebSocket answers a ping itself and goes on reading, so the registration would wait
      // for ever; closing the transport ends that read and the item is reported instead.
      beast::get_lowest_layer(ws_).close();
    });
  }

  websocket::stream<Stream>& ws() { return ws_; }
  asio::any_io_executor executor() override { return ws_.get_executor(); }

  asio::awaitable<SignalItem> read(bool report_control) override {
    report_control_ = report_control;
    control_.reset();
    beast::flat_buffer buffer;
    auto [ec, n] = co_await ws_.async_read(buffer, asio::as_tuple(asio::use_awaitable));
    (void)n;
    if (report_control && control_) co_return *std::exchange(control_, std::nullopt);
    SignalItem item;
    if (ec == websocket::error::closed) {
      item.kind = SignalItem::Kind::Close;
      item.close_code = static_cast<std::uint16_t>(ws_.reason().code);
      item.data = std::string(ws_.reason().reason.c_str());
    } else if (ec == asio::error::eof || ec == asio::ssl::error::stream_truncated) {
      item.kind = SignalItem::Kind::End;
    } else if (ec) {
      item.kind = SignalItem::Kind::Error;
      item.data = ec.message();
    } else {
      item.kind = ws_.got_text() ? SignalItem::Kind::Text : SignalItem::Kind::Binary;
      item.data = beast::buffers_to_string(buffer.data());
    }
    co_return item;
  }

  asio::awaitable<bool> write_text(std::string text) override {
    ws_.text(true);
    auto [ec, n] = co_await ws_.async_write(asio::buffer(text), asio::as_tuple(asio::use_awaitable));
    (void)n;
    co_return !ec;
  }

 private:
  websocket::stream<Stream> ws_;
  bool report_control_ = false;
  std::optional<SignalItem> control_;
};

using PlainConnection = Connection<beast::tcp_stream>;
// Asio's own TLS stream: Beast's ssl_stream wrapper makes its teardown ambiguous under clang.
using TlsConnection = Connection<asio::ssl::stream<beast::tcp_stream>>;

template <typename Ws>
void tune(Ws& ws) {
  ws.set_option(websocket::stream_base::timeout::suggested(beast::role_type::client));
  // The service's frames are small JSON texts; a megabyte is generous.
  ws.read_message_max(1 << 20);
}

}  // namespace

asio::awaitable<std::expected<std::shared_ptr<SignalConnection>, HostError>> connect_signal_server(
    asio::any_io_executor executor, std::string url) {
  const std::string what = "cannot reach the signal server at " + escape_for_log(url);
  auto fail = [&](std::string cause) { return std::unexpected(HostError(what, {std::move(cause)})); };
  auto parsed = parse_signal_url(url);
  if (!parsed) co_return fail(parsed.error());
  auto strand = asio::make_strand(executor);
  tcp::resolver resolver(strand);
  auto [rec, results] = co_await resolver.async_resolve(parsed->host, parsed->port,
                                                        asio::as_tuple(asio::use_awaitable));
  if (rec) co_return fail(rec.message());
  const std::string host_header = parsed->host + ":" + parsed->port;

  if (!parsed->tls) {
    auto conn = std::make_shared<PlainConnection>(strand);
    auto& ws = conn->ws();
    auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(results, asio::as_tuple(asio::use_awaitable));
    (void)ep;
    if (cec) co_return fail(cec.message());
    beast::get_lowest_layer(ws).expires_never();
    tune(ws);
    auto [hec] = co_await ws.async_handshake(host_header, parsed->target, asio::as_tuple(asio::use_awaitable));
    if (hec) co_return fail(hec.message());
    co_return std::shared_ptr<SignalConnection>(conn);
  }

  // The trust anchors are the system's CA bundle: nothing is vendored into the build.
  auto ctx = std::make_shared<asio::ssl::context>(asio::ssl::context::tls_client);
  boost::system::error_code ctx_ec;
  ctx->set_default_verify_paths(ctx_ec);
  if (ctx_ec) co_return fail(ctx_ec.message());
  ctx->set_verify_mode(asio::ssl::verify_peer);
  struct Holder {  // keeps the TLS context alive as long as the connection
    std::shared_ptr<asio::ssl::context> ctx;
    std::shared_ptr<TlsConnection> conn;
  };
  auto conn = std::make_shared<TlsConnection>(strand, *ctx);
  auto& ws = conn->ws();
  ws.next_layer().set_verify_callback(asio::ssl::host_name_verification(parsed->host));
  if (!SSL_set_tlsext_host_name(ws.next_layer().native_handle(), parsed->host.c_str()))
    co_return fail("cannot set the TLS server name");
  auto [cec, ep] = co_await beast::get_lowest_layer(ws).async_connect(results, asio::as_tuple(asio::use_awaitable));
  (void)ep;
  if (cec) co_return fail(cec.message());
  auto [tec] = co_await ws.next_layer().async_handshake(asio::ssl::stream_base::client,
                                                        asio::as_tuple(asio::use_awaitable));
  if (tec) co_return fail(tec.message());
  beast::get_lowest_layer(ws).expires_never();
  tune(ws);
  auto [hec] = co_await ws.async_handshake(host_header, parsed->target, asio::as_tuple(asio::use_awaitable));
  if (hec) co_return fail(hec.message());
  auto holder = std::make_shared<Holder>(Holder{ctx, conn});
  co_return std::shared_ptr<SignalConnection>(holder, conn.get());
}

asio::awaitable<std::expected<Registration, HostError>> register_room(SignalConnection& conn,
                                                                       Console& console) {
  if (!co_await conn.write_text(std::string(kHostFrame)))
    co_return std::unexpected(HostError("the signal server did not answer the host registration: " +
                                        describe_signal_item({SignalItem::Kind::Error, "the registration could not be sent", 0})));
  const SignalItem item = co_await conn.read(true);
  if (item.kind != SignalItem::Kind::Text)
    co_return std::unexpected(
        HostError("the signal server did not answer the host registration: " + describe_signal_item(item)));
  auto frame = mw::json::parse(item.data);
  if (!frame) co_return std::unexpected(HostError("hosted frame is not JSON", {frame.error().text()}));
  const auto* type = frame->find("type");
  if (!type || !type->is_string() || type->as_string() != "hosted")
    co_return std::unexpected(HostError("the signal server refused: " + escape_for_log(item.data)));
  const auto* code = frame->find("code");
  if (!code || !code->is_string()) co_return std::unexpected(HostError("hosted frame carries no code"));
  Registration out{code->as_string(), parse_turn_server(*frame)};
  if (out.turn) console.out(turn_line(*out.turn));
  co_return out;
}

asio::awaitable<void> read_signal_frames(std::shared_ptr<SignalConnection> conn,
                                         mw::Sender<mw::json::Value> inbound, Console& console) {
  for (;;) {
    SignalItem item = co_await conn->read(false);
    switch (item.kind) {
      case SignalItem::Kind::Text: {
        auto value = mw::json::parse(item.data);
        if (!value) {
          console.err("[signal] ignoring a non-JSON frame");
          break;
        }
        if (!inbound.send(std::move(*value))) co_return;
        break;
      }
      case SignalItem::Kind::Binary:
      case SignalItem::Kind::Ping:
      case SignalItem::Kind::Pong:
        break;
      case SignalItem::Kind::Error:
        console.err("[signal] connection failed: " + escape_for_log(item.data));
        co_return;
      case SignalItem::Kind::Close:
      case SignalItem::Kind::End:
        co_return;
    }
  }
}

asio::awaitable<void> write_signal_frames(std::shared_ptr<SignalConnection> conn,
                                          mw::Receiver<std::string> outbound) {
  for (;;) {
    auto text = co_await outbound.recv();
    if (!text) co_return;
    if (!co_await conn->write_text(std::move(*text))) co_return;  // later texts are dropped
  }
}

namespace {
std::string viewer_frame(std::string_view type, std::uint64_t viewer) {
  mw::json::Writer w;
  w.begin_object();
  w.key("type");
  w.string(type);
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}
}  // namespace

std::string claim_frame(std::uint64_t viewer) { return viewer_frame("claim", viewer); }
std::string kick_frame(std::uint64_t viewer) { return viewer_frame("kick", viewer); }

std::string answer_frame(std::uint64_t viewer, std::string_view sdp) {
  mw::json::Writer w;
  w.begin_object();
  w.key("payload");
  w.begin_object();
  w.key("sdp");
  w.string(sdp);
  w.end_object();
  w.key("type");
  w.string("answer");
  w.key("viewer");
  w.unsigned_integer(viewer);
  w.end_object();
  return std::move(w).text();
}

std::optional<std::uint64_t> frame_id_member(const mw::json::Value& frame) {
  const auto* id = frame.find("id");
  if (!id) return std::nullopt;
  return frame_viewer_id(mw::json::Value(mw::json::Value::Object{{"viewer", *id}}));
}

}  // namespace mw::link
