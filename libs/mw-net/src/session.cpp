#include "mw/net/session.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <fmt/format.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include "log.hpp"
#include "mw/base/interval.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/select.hpp"
#include "mw/net/dispatch.hpp"
#include "mw/protocol/peer_auth.hpp"
#include "mw/win/sockets.hpp"

namespace mw::net {

namespace asio = boost::asio;
using asio::ip::tcp;
using detail::log_line;
using protocol::FrameKind;

// ---- connection halves -----------------------------------------------------------------------

std::expected<std::pair<tcp::socket, tcp::socket>, std::error_code> split_connection(
    tcp::socket connection) {
  boost::system::error_code ec;
  const auto local = connection.local_endpoint(ec);
  if (ec) return std::unexpected(std::error_code(ec.value(), std::system_category()));
  const auto copy = win::duplicate_socket(connection.native_handle());
  if (!copy) return std::unexpected(std::error_code(static_cast<int>(copy.error()), std::system_category()));
  tcp::socket second(connection.get_executor());
  second.assign(local.protocol(), *copy, ec);
  if (ec) {
    (void)win::closesocket(*copy);
    return std::unexpected(std::error_code(ec.value(), std::system_category()));
  }
  return std::pair{std::move(connection), std::move(second)};
}

namespace {

asio::awaitable<bool> write_all(tcp::socket& socket, std::span<const std::uint8_t> bytes) {
  auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes.data(), bytes.size()),
                                            asio::as_tuple(asio::use_awaitable));
  co_return !ec && n == bytes.size();
}

void shutdown_send(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_send, ignored);
}

// Nagle's algorithm holds a small write back while an earlier one waits for its acknowledgement,
// and the phone acknowledges late (delayed ACK, up to about 40 ms): every audio packet, ping and
// input frame would queue behind it. A session sends them the moment they are written. Both
// halves share one socket, so setting it on one covers the connection.
void send_at_once(tcp::socket& socket) {
  boost::system::error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
}

}  // namespace

// ---- writer ----------------------------------------------------------------------------------

namespace {

// Frames found waiting together go out in one write, up to about this many bytes.
constexpr std::size_t kWriteBatchBytes = 256 * 1024;

asio::awaitable<bool> write_pieces(tcp::socket& socket, const std::vector<Bytes>& frames) {
  std::vector<asio::const_buffer> pieces;
  pieces.reserve(frames.size());
  std::size_t total = 0;
  for (const Bytes& f : frames) {
    pieces.emplace_back(f.data(), f.size());
    total += f.size();
  }
  auto [ec, n] = co_await asio::async_write(socket, pieces, asio::as_tuple(asio::use_awaitable));
  co_return !ec && n == total;
}

}  // namespace

asio::awaitable<void> write_frames(tcp::socket writer,
                                   std::optional<protocol::TransportSender> sender,
                                   Receiver<Bytes> queue) {
  protocol::SealedBatch sealed;  // sealed frames gather in one buffer kept from write to write
  std::vector<Bytes> clear;      // clear frames are written where they lie
  for (;;) {
    std::optional<Bytes> frame = co_await queue.recv();
    if (!frame) break;
    // This frame and the ones queued behind it: one write instead of one per frame.
    std::size_t gathered = 0;
    for (;;) {
      gathered += frame->size();
      if (sender) sealed.add(*sender, *frame);
      else clear.push_back(std::move(*frame));
      if (gathered >= kWriteBatchBytes) break;
      auto next = queue.try_recv();
      if (!next) break;
      frame = std::move(*next);
    }
    bool written = false;
    if (sender) {
      written = co_await write_all(writer, sealed.bytes());
      sealed.clear();
    } else {
      written = co_await write_pieces(writer, clear);
      clear.clear();
    }
    if (!written) break;
  }
  queue.close();  // further sends fail, so the session notices
  shutdown_send(writer);
}

// ---- writer queue ----------------------------------------------------------------------------

bool waits_for_room(std::span<const std::uint8_t> frame) {
  if (frame.size() < protocol::kFrameHeaderSize) return false;
  const auto kind = protocol::frame_kind_from_byte(frame[4]);
  return kind == FrameKind::ScreenSps || kind == FrameKind::ScreenPps ||
         kind == FrameKind::ScreenInfo;
}

asio::awaitable<bool> OutboundQueue::push_waiting(Bytes frame) {
  const bool sent = co_await sender_.send(std::move(frame));
  co_return sent;
}

asio::awaitable<bool> OutboundQueue::push(Bytes frame) {
  if (waits_for_room(frame)) {
    const bool sent = co_await push_waiting(std::move(frame));
    co_return sent;
  }
  // Never wait for the writer on behalf of ordinary frames: a phone that falls behind must
  // not stop the loop from reading and pinging.
  if (sender_.try_send(std::move(frame)) != SendStatus::Ok) {
    if (dropped_ % 100 == 0)
      log_line(fmt::format("[net] outbound queue full — dropped {} frame(s); the phone is behind",
                           dropped_ + 1));
    ++dropped_;
  }
  co_return true;
}

// ---- the session -----------------------------------------------------------------------------

namespace {

constexpr std::string_view kResultNames[] = {"Accepted", "Pending", "Busy", "Denied", "Off"};

std::string debug_text(const std::optional<std::string>& text) {
  if (!text) return "None";
  return fmt::format("Some(\"{}\")", escape_for_log(*text));
}

std::uint64_t ping_value(std::span<const std::uint8_t> payload) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < payload.size() && i < 8; ++i) v = (v << 8) | payload[i];
  return v;
}

bool passes_before_acceptance(FrameKind kind) {
  return kind == FrameKind::Metadata || kind == FrameKind::FeatureState ||
         kind == FrameKind::Ping;
}

// The end of a session's result handling: a verdict, or go on to acceptance.
struct Accept {
  std::optional<std::string> token;
};
using Verdict = std::variant<SessionOutcome, Accept>;

Verdict verdict_for(const protocol::SessionReply& reply) {
  using protocol::SessionResult;
  switch (reply.result) {
    case SessionResult::Accepted: return Accept{reply.token};
    case SessionResult::Busy:
      return SessionOutcome(outcome::Busy{reply.owner_name.value_or("another computer")});
    case SessionResult::Denied: return SessionOutcome(outcome::Denied{});
    case SessionResult::Off: return SessionOutcome(outcome::Disconnected{});
    case SessionResult::Pending: break;
  }
  return SessionOutcome(outcome::Ended{});
}

class Session {
 public:
  explicit Session(SessionSetup setup)
      : s_(std::move(setup)), reading_(std::move(s_.reader)), writer_(std::move(s_.writer)) {
    send_at_once(*writer_);
  }

  asio::awaitable<SessionOutcome> run() {
    auto result = co_await handshake();
    // Whatever ended the session: the writer finishes once its queue's sender is gone, and a
    // write half that never reached a writer shuts the sending direction down.
    if (queue_) queue_->close();
    if (writer_) shutdown_send(*writer_);
    reading_.reader.close();
    co_return result;
  }

 private:
  asio::awaitable<SessionOutcome> handshake() {
    set_status(s_.status, s_.events, status::Handshaking{s_.display_name});
    hello_nonce_ = protocol::make_hello_nonce();

    protocol::ClientHello hello;
    hello.name = s_.pc_name;
    hello.id = s_.pc_id;
    hello.token = s_.token;
    hello.nonce = hello_nonce_;
    hello.app_version = s_.config.app_version;
    hello.platform = std::string(protocol::kHelloPlatform);
    hello.capabilities =
        protocol::client_hello_capabilities(s_.config.input_control, s_.config.extended_display);
    if (s_.config.offer_sealing) hello.transport = std::string(protocol::kTransportSealed);
    const Bytes hello_frame = protocol::encode_client_hello(hello);
    const bool hello_written = co_await write_all(*writer_, hello_frame);
    if (!hello_written) co_return outcome::Ended{};
    log_line(fmt::format("[net] TCP connected to {}:{}, sending clientHello…",
                         escape_for_log(s_.host), s_.port));

    // Waiting for the reply; arriving frames do not move the deadline.
    const auto deadline = Clock::now() + s_.timings.reply_timeout;
    protocol::Frame reply_frame;
    for (;;) {
      TimedRead next = co_await read_frame_before(reading_, deadline);
      if (std::holds_alternative<ReadTimedOut>(next)) {
        log_line("[net] no sessionReply within 6s — the iPhone app may be waiting for you to tap "
                 "Allow, or it's not the Myrtlewave iOS app");
        co_return outcome::NoReply{};
      }
      if (std::holds_alternative<ReadEnded>(next)) {
        log_line("[net] the iPhone closed the connection before answering — usually the "
                 "Myrtlewave app has not been started on the phone (Start binds port 8765)");
        co_return outcome::Ended{};
      }
      auto& frame = std::get<protocol::Frame>(next);
      if (frame.kind == FrameKind::SessionReply) {
        reply_frame = std::move(frame);
        break;
      }
      if (passes_before_acceptance(frame.kind)) {
        log_line(fmt::format("[net] pre-handshake frame: {} ({} bytes)",
                             protocol::frame_kind_name(frame.kind), frame.payload.size()));
        co_await publish_frame(std::move(frame));
      } else {
        log_line(fmt::format("[net] dropped pre-accept frame {} ({} bytes) — no session has been "
                             "granted yet, so it cannot be acted on",
                             protocol::frame_kind_name(frame.kind), frame.payload.size()));
      }
    }

    auto decoded = protocol::decode_session_reply(reply_frame.payload);
    if (!decoded) {
      log_line(fmt::format("[net] sessionReply arrived but would not decode ({}) — this build and "
                           "the iOS app disagree on the wire format",
                           escape_for_log(decoded.error().message)));
      co_return outcome::Ended{};
    }
    const protocol::SessionReply first = std::move(*decoded);
    log_line(fmt::format("[net] sessionReply: {}",
                         kResultNames[static_cast<std::size_t>(first.result)]));

    // The phone's proof.
    if (!first.nonce || !first.mac) {
      log_line("[auth] the phone did not offer a proof of identity. Anyone listening on this "
               "network could have answered in its place — updating the iOS app closes this.");
      // Holding a token means this PC knows the phone: something that cannot prove it holds
      // the same token is not let in.
      if (s_.token) {
        log_line("[auth] REFUSED: something answered on this phone's port that does not hold the "
                 "pairing token");
        co_return outcome::Unverified{};
      }
    } else if (!s_.token) {
      log_line("[auth] the phone offered a proof and this receiver has no token for it — re-pair "
               "from the phone to restore a recognised connection");
    } else {
      const std::string expected = protocol::peer_proof(protocol::kServerProofLabel, *s_.token,
                                                        s_.pc_id, hello_nonce_, *first.nonce);
      if (!protocol::proofs_match(expected, *first.mac)) {
        log_line("[auth] REFUSED: something answered on this phone's port that does not hold the "
                 "pairing token");
        co_return outcome::Unverified{};
      }
      const std::string ours = protocol::peer_proof(protocol::kClientProofLabel, *s_.token,
                                                    s_.pc_id, hello_nonce_, *first.nonce);
      const Bytes proof_frame = protocol::encode_client_proof(ours);
      const bool proof_written = co_await write_all(*writer_, proof_frame);
      if (!proof_written) co_return outcome::Ended{};
      verified_ = true;
    }

    protocol::SessionReply answer = first;
    if (first.result == protocol::SessionResult::Pending) {
      // The deadline is taken before the status says "awaiting approval": whoever sees that
      // status (a test moving the clock on, say) finds the window already open.
      const auto limit = Clock::now() + s_.timings.approval_timeout;
      set_status(s_.status, s_.events, status::AwaitingApproval{s_.display_name});
      std::optional<protocol::SessionReply> second = co_await await_approval(limit);
      if (!second || second->result == protocol::SessionResult::Pending)
        co_return outcome::Ended{};
      answer = std::move(*second);
    }

    Verdict verdict = verdict_for(answer);
    if (auto* ended = std::get_if<SessionOutcome>(&verdict)) co_return *ended;
    auto outcome = co_await live(std::get<Accept>(verdict).token, first);
    co_return outcome;
  }

  asio::awaitable<std::optional<protocol::SessionReply>> await_approval(Clock::time_point limit) {
    for (;;) {
      TimedRead next = co_await read_frame_before(reading_, limit);
      auto* frame = std::get_if<protocol::Frame>(&next);
      if (!frame) co_return std::nullopt;
      if (frame->kind == FrameKind::SessionReply) {
        auto reply = protocol::decode_session_reply(frame->payload);
        if (!reply) co_return std::nullopt;
        co_return std::move(*reply);
      }
      if (passes_before_acceptance(frame->kind)) {
        co_await publish_frame(std::move(*frame));
      } else {
        log_line(fmt::format("[net] dropped pre-accept frame {} ({} bytes) — still awaiting approval",
                             protocol::frame_kind_name(frame->kind), frame->payload.size()));
      }
    }
  }

  asio::awaitable<SessionOutcome> live(std::optional<std::string> accepted_token,
                                       const protocol::SessionReply& first) {
    const bool has_token = accepted_token && !accepted_token->empty();
    if (!verified_ && !has_token) {
      log_line("[auth] REFUSED: `accepted` without a verified challenge or a pairing token — an "
               "app that is not Myrtlewave, or an impostor standing on its port");
      co_return outcome::Unverified{};
    }

    // Sealing: only on an exact "aead-v1" agreement, and only with both key inputs present.
    std::optional<protocol::TransportSender> sender;
    const bool agreed = s_.config.offer_sealing && first.transport == protocol::kTransportSealed;
    if (agreed && s_.token && first.nonce) {
      const auto key = protocol::derive_transport_key(*s_.token, hello_nonce_, *first.nonce);
      sender = protocol::new_transport_sender(key);
      receiver_ = protocol::new_transport_receiver(key);
      log_line("[transport] sealed (aead-v1)");
      encrypted_ = true;
    } else if (agreed) {
      log_line(fmt::format("[transport] not sealed — peer offered aead-v1 but token={} nonce={}",
                           s_.token.has_value(), first.nonce.has_value()));
    } else {
      log_line(fmt::format("[transport] not sealed (peer={})", debug_text(first.transport)));
    }

    auto executor = co_await asio::this_coro::executor;
    auto [queue_tx, queue_rx] = bounded_channel<Bytes>(kWriterQueueFrames);
    queue_.emplace(std::move(queue_tx));
    asio::co_spawn(executor, write_frames(std::move(*writer_), std::move(sender), std::move(queue_rx)),
                   asio::detached);
    writer_.reset();

    (void)s_.reports.send(SessionAccepted{s_.host, s_.key, accepted_token, s_.phone_id,
                                          s_.phone_label, s_.port, verified_});
    set_status(s_.status, s_.events, status::Live{s_.display_name, 0, verified_, encrypted_});

    // What the handshake reads left over, in order, without the ping handling.
    while (!reading_.queue.empty()) {
      protocol::Frame frame = std::move(reading_.queue.front());
      reading_.queue.pop_front();
      if (receiver_) {
        auto opened = protocol::open_payload_in_place(*receiver_, frame.payload,
                                                      static_cast<std::uint8_t>(frame.kind));
        if (!opened) {
          log_line(fmt::format("[transport] buffered frame failed to open (kind={} len={} {}) — "
                               "dropping",
                               protocol::frame_kind_name(frame.kind), frame.payload.size(),
                               protocol::open_error_text(opened.error())));
          continue;
        }
      }
      co_await publish_frame(std::move(frame));
    }

    Interval ping(executor, s_.timings.ping_period, MissedTick::Delay);
    co_await ping.tick();
    last_ping_at_ = Clock::now();
    round_trip_ = 0;
    sent_ping_.reset();

    auto outbound = report_close(s_.outbound);
    for (;;) {
      auto ready = co_await select(reading_.reader, outbound, ping);
      if (!ready) co_return outcome::Ended{};
      switch (ready->index()) {
        case 0: {
          const std::size_t n = std::get<0>(*ready);
          if (n == 0) co_return outcome::Ended{};
          const bool going = co_await handle_chunk(reading_.reader.data(n));
          if (!going) co_return outcome::Ended{};
          break;
        }
        case 1: {
          auto& frame = std::get<1>(*ready);
          if (!frame) co_return outcome::Ended{};
          const bool going = co_await queue_->push(std::move(*frame));
          if (!going) co_return outcome::Ended{};
          break;
        }
        case 2: {
          if (Clock::now() - last_ping_at_ > s_.timings.ping_silence) co_return outcome::Ended{};
          const std::uint64_t now = unix_micros_now();
          sent_ping_ = now;
          const bool going = co_await queue_->push_waiting(protocol::encode_ping_frame(now));
          if (!going) co_return outcome::Ended{};
          break;
        }
      }
    }
  }

  // Hands the frame's event on. While an ordered subscriber's queue is full of events that
  // must not be lost, this waits, and so the session stops reading: TCP then slows the phone
  // down instead of the PC dropping a key-up or a file chunk.
  asio::awaitable<void> publish_frame(protocol::Frame frame) {
    std::optional<NetworkEvent> e = frame_event(std::move(frame));
    if (e) co_await s_.events.publish(std::move(*e));
  }

  // Opens and routes every frame of one read. False when the session must end.
  asio::awaitable<bool> handle_chunk(std::span<const std::uint8_t> bytes) {
    const auto skipped_before = reading_.decoder.bytes_skipped;
    // Every frame of the read is opened straight from the read buffer into the payload that
    // moves on with its event, before anything waits (the next read reuses the buffer).
    std::vector<protocol::Frame> frames;
    protocol::visit_frames(reading_.decoder, bytes,
                           [&](FrameKind kind, std::span<const std::uint8_t> payload) {
                             if (!receiver_) {
                               frames.push_back({kind, Bytes(payload.begin(), payload.end())});
                               return;
                             }
                             auto opened = protocol::open_payload(*receiver_, payload,
                                                                  static_cast<std::uint8_t>(kind));
                             if (!opened) {
                               log_line(fmt::format("[transport] sealed frame failed to open (kind={} "
                                                    "len={} {}) — dropping",
                                                    protocol::frame_kind_name(kind), payload.size(),
                                                    protocol::open_error_text(opened.error())));
                               return;
                             }
                             frames.push_back({kind, std::move(*opened)});
                           });
    for (auto& frame : frames) {
      if (frame.kind == FrameKind::Ping) {
        const bool going = co_await handle_ping(frame.payload);
        if (!going) co_return false;
      } else {
        co_await publish_frame(std::move(frame));
      }
    }
    if (reading_.decoder.bytes_skipped > skipped_before)
      log_line(fmt::format("[net] wire resynchronised {} time(s) — data was lost or reordered; "
                           "frames already received behind the damage were recovered",
                           reading_.decoder.bytes_skipped - skipped_before));
    co_return true;
  }

  asio::awaitable<bool> handle_ping(std::span<const std::uint8_t> payload) {
    const std::uint64_t value = ping_value(payload);
    last_ping_at_ = Clock::now();
    if (sent_ping_ && *sent_ping_ == value) {
      const std::uint64_t now = unix_micros_now();
      round_trip_ = (now > value ? now - value : 0) / 1000;
      broadcast_event(s_.events, event::RoundTrip{round_trip_});
      set_status(s_.status, s_.events,
                 status::Live{s_.display_name, round_trip_, verified_, encrypted_});
      co_return true;
    }
    const bool echoed = co_await queue_->push_waiting(protocol::encode_ping_frame(value));
    co_return echoed;
  }

  SessionSetup s_;
  FrameReading reading_;
  std::optional<tcp::socket> writer_;
  std::optional<OutboundQueue> queue_;
  std::optional<protocol::TransportReceiver> receiver_;
  std::string hello_nonce_;
  bool verified_ = false;
  bool encrypted_ = false;
  Clock::time_point last_ping_at_{};
  std::optional<std::uint64_t> sent_ping_;
  std::uint64_t round_trip_ = 0;
};

}  // namespace

asio::awaitable<SessionOutcome> run_session(SessionSetup setup) {
  Session session(std::move(setup));
  auto result = co_await session.run();
  co_return result;
}

}  // namespace mw::net
