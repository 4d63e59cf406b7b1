// The phone's half of a session, small and blocking, for tests on loopback: it reads the PC's
// hello, answers with a reply (and a proof made with the server label when asked), checks the
// PC's proof, seals when agreed, and exchanges frames and pings.
#pragma once

#include <poll.h>

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <thread>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include "mw/base/json.hpp"
#include "mw/protocol/messages.hpp"
#include "mw/protocol/peer_auth.hpp"
#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::net::testing {

using boost::asio::ip::tcp;
namespace proto = mw::protocol;

// A listener on 127.0.0.1 with a port of the system's choice.
inline tcp::acceptor loopback_acceptor(boost::asio::io_context& io) {
  tcp::acceptor acceptor(io, tcp::endpoint(boost::asio::ip::make_address_v4("127.0.0.1"), 0));
  return acceptor;
}

class PhonePeer {
 public:
  explicit PhonePeer(tcp::socket socket) : socket_(std::move(socket)) {}

  // The next frame (opened when sealed), or nothing when the connection ended or `wait` (real
  // time) passed.
  std::optional<proto::Frame> read(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    for (;;) {
      if (!queue_.empty()) {
        proto::Frame f = std::move(queue_.front());
        queue_.pop_front();
        if (receiver_) {
          auto opened = proto::open_payload(*receiver_, f.payload, static_cast<std::uint8_t>(f.kind));
          if (!opened) return std::nullopt;
          f.payload = std::move(*opened);
        }
        return f;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{socket_.native_handle(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      std::uint8_t buf[65536];
      boost::system::error_code ec;
      const std::size_t n = socket_.read_some(boost::asio::buffer(buf), ec);
      if (ec || n == 0) return std::nullopt;
      for (auto& f : proto::decode_frames(decoder_, {buf, n})) queue_.push_back(std::move(f));
    }
  }

  // The next frame of `kind`, skipping others (the PC's pings, for instance).
  std::optional<proto::Frame> read_kind(proto::FrameKind kind,
                                        std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    for (;;) {
      auto f = read(wait);
      if (!f || f->kind == kind) return f;
    }
  }

  // True when the PC closed its sending direction (reads end without a frame).
  bool sees_end(std::chrono::milliseconds wait = std::chrono::seconds(5)) {
    const auto until = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < until) {
      auto f = read(std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now()));
      if (!f) return std::chrono::steady_clock::now() < until;
    }
    return false;
  }

  void send_raw(std::span<const std::uint8_t> bytes) {
    boost::system::error_code ec;
    boost::asio::write(socket_, boost::asio::buffer(bytes.data(), bytes.size()), ec);
  }
  // Sends a whole frame, sealed when sealing is on.
  void send(const Bytes& frame) {
    if (sender_) send_raw(proto::seal_frame(*sender_, frame));
    else send_raw(frame);
  }
  void send_json_frame(proto::FrameKind kind, std::string_view json) {
    send(proto::encode_frame(kind, mw::as_bytes(json)));
  }

  std::optional<proto::ClientHello> read_hello() {
    auto f = read();
    if (!f || f->kind != proto::FrameKind::ClientHello) return std::nullopt;
    auto h = mw::json::from_string<proto::ClientHello>(mw::as_text(f->payload));
    if (!h) return std::nullopt;
    hello_ = *h;
    return hello_;
  }

  // A reply whose nonce and proof (server label) are made with `proof_token`; no proof when
  // it is absent.
  proto::SessionReply reply(proto::SessionResult result,
                            std::optional<std::string> proof_token = std::nullopt) {
    proto::SessionReply r;
    r.result = result;
    if (proof_token) {
      r.nonce = reply_nonce_;
      r.mac = proto::peer_proof(proto::kServerProofLabel, *proof_token, hello_.id,
                                hello_.nonce.value_or(""), reply_nonce_);
    }
    return r;
  }
  void send_reply(const proto::SessionReply& r) { send_raw(proto::encode_session_reply(r)); }

  // The PC's ClientProof, checked against the client label.
  bool reads_valid_proof(const std::string& token) {
    auto f = read();
    if (!f || f->kind != proto::FrameKind::ClientProof) return false;
    auto p = mw::json::from_string<proto::ClientProof>(mw::as_text(f->payload));
    return p && p->mac == proto::peer_proof(proto::kClientProofLabel, token, hello_.id,
                                            hello_.nonce.value_or(""), reply_nonce_);
  }

  void start_sealing(const std::string& token) {
    const auto key = proto::derive_transport_key(token, hello_.nonce.value_or(""), reply_nonce_);
    sender_ = proto::new_transport_sender(key);
    receiver_ = proto::new_transport_receiver(key);
  }

  const proto::ClientHello& hello() const { return hello_; }
  tcp::socket& socket() { return socket_; }

 private:
  tcp::socket socket_;
  proto::FrameDecoder decoder_;
  std::deque<proto::Frame> queue_;
  proto::ClientHello hello_;
  std::string reply_nonce_ = proto::make_hello_nonce();
  std::optional<proto::TransportSender> sender_;
  std::optional<proto::TransportReceiver> receiver_;
};

}  // namespace mw::net::testing
