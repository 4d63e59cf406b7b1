#include "mw/phone_sim/phone_session.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <opus.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <deque>
#include <numbers>
#include <random>

#include <fmt/format.h>

#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/files.hpp"
#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"
#include "mw/phone_sim/test_pattern.hpp"
#include "mw/tools/frame_stamp.hpp"
#include "mw/vcam/h264_decoder.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/protocol/messages.hpp"
#include "mw/protocol/peer_auth.hpp"
#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::phone_sim {

namespace asio = boost::asio;
using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;
using protocol::FrameKind;

namespace {

constexpr std::size_t kReadBuffer = 65536;
// A slow reader takes small bites so the PC's sending side really backs up.
constexpr std::size_t kSlowReadBuffer = 4096;
// How long a refused session stays open to show what the PC still sends (its proof).
constexpr auto kLingerAfterRefusal = std::chrono::seconds(3);
// A file step keeps at most this much beyond what the PC last acknowledged: the PC answers
// progress once per 256 KiB, and its event queue must not overflow with chunks.
constexpr std::uint64_t kFileWindow = 8u << 20;
// Sealed frames found queued together go out in one write, up to about this many bytes.
constexpr std::size_t kWriteBatchBytes = 256 * 1024;
// File chunk buffers the writer keeps for the file step to fill again.
constexpr std::size_t kSpareFrames = 16;
// How long a file step waits for an answer; a completion under a wrong id expects none.
constexpr auto kFileAckWait = std::chrono::seconds(5);
constexpr auto kFileWrongIdWait = std::chrono::seconds(2);
// How long an await step waits for its frame.
constexpr auto kAwaitLimit = std::chrono::seconds(10);
constexpr int kOpusRate = 48000;
constexpr int kOpusPacketSamples = kOpusRate / 50;  // 20 ms

template <class T>
mw::Bytes encode_json(FrameKind kind, const T& record) {
  const auto text = mw::json::to_string(record);
  return protocol::encode_frame(kind, mw::as_bytes(text));
}

std::string yes_no(bool b) { return b ? "yes" : "no"; }

// An enumeration's text as it travels, without the JSON quotes.
template <class E>
std::string_view wire_text(E value) {
  for (const auto& [v, text] : mw::json::EnumTexts<E>::items)
    if (v == value) return text;
  return "?";
}

// The enumeration's value for a text as it travels (the script checked that it is one).
template <class E>
E from_wire_text(std::string_view name) {
  for (const auto& [v, text] : mw::json::EnumTexts<E>::items)
    if (text == name) return v;
  return E{};
}

std::string shown(std::string_view s) { return fmt::format("\"{}\"", mw::escape_for_log(s)); }

bool is_handshake_kind(FrameKind k) {
  return k == FrameKind::ClientHello || k == FrameKind::SessionReply ||
         k == FrameKind::ClientProof || k == FrameKind::PhoneHello;
}

bool is_raw_kind(FrameKind k) {
  switch (k) {
    case FrameKind::Video: case FrameKind::Sps: case FrameKind::Pps: case FrameKind::FileChunk:
    case FrameKind::ScreenVideo: case FrameKind::ScreenSps: case FrameKind::ScreenPps:
      return true;
    default:
      return false;
  }
}

bool is_empty_kind(FrameKind k) {
  return k == FrameKind::AppListRequest || k == FrameKind::WindowListRequest ||
         k == FrameKind::InstalledAppsRequest || k == FrameKind::ClipboardRequest ||
         k == FrameKind::RequestKeyframe;
}

// A short view of a JSON body for the log: compact, escaped, cut at about 160 bytes.
std::string json_summary(std::span<const std::uint8_t> payload) {
  auto value = mw::json::parse(mw::as_text(payload));
  if (!value) return fmt::format("(undecodable: {})", mw::escape_for_log(value.error().text()));
  auto text = mw::escape_for_log(mw::json::to_string(*value));
  constexpr std::size_t kMax = 160;
  if (text.size() > kMax) {
    std::size_t cut = kMax;
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
    text = text.substr(0, cut) + "…";
  }
  return text;
}

std::string describe_session_reply(const protocol::SessionReply& r) {
  std::string s = fmt::format("result={}", mw::json::to_string(r.result));
  if (r.owner_name) s += fmt::format(" ownerName={}", shown(*r.owner_name));
  if (r.takeover) s += fmt::format(" takeover={}", *r.takeover);
  s += fmt::format(" token={} nonce={} mac={}", yes_no(r.token.has_value()), yes_no(r.nonce.has_value()),
                   yes_no(r.mac.has_value()));
  return s;
}

class Session {
 public:
  Session(tcp::socket socket, SimContext& ctx, bool knocked)
      : socket_(std::move(socket)), ctx_(ctx), opt_(ctx.options), knocked_(knocked) {
    auto [tx, rx] = mw::unbounded_channel<mw::Bytes>();
    out_tx_ = std::move(tx);
    out_rx_ = std::move(rx);
    buf_.resize(opt_.slow_reader ? kSlowReadBuffer : kReadBuffer);
    closer_ = ctx_.session_closers.insert(ctx_.session_closers.end(), [this] {
      boost::system::error_code ec;
      socket_.shutdown(tcp::socket::shutdown_both, ec);
      socket_.close(ec);
    });
  }

  ~Session() {
    ctx_.session_closers.erase(closer_);
    if (is_live_pc_) ctx_.live_pc.reset();
  }
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  awaitable<void> run();
  // After the session: the counts a demo or a test reads back.
  void report_counts();

 private:
  void line(const std::string& s) { ctx_.out(s); }
  void state(const std::string& s) { ctx_.out("state: " + s); }
  void recv_line(FrameKind kind, std::size_t len, const std::string& details) {
    line(details.empty() ? fmt::format("recv {} {}", protocol::frame_kind_name(kind), len)
                         : fmt::format("recv {} {} {}", protocol::frame_kind_name(kind), len, details));
  }

  awaitable<std::optional<protocol::Frame>> next_frame();
  awaitable<bool> write_all(std::span<const std::uint8_t> bytes);
  awaitable<void> sleep(Clock::duration d) { return pause(d); }

 public:
  // Waits on mw::Clock; throws operation_aborted when cancelled, which unwinds a script step.
  static awaitable<void> pause(Clock::duration d);

 private:
  awaitable<void> read_loop();
  awaitable<void> linger();
  bool handle(protocol::Frame frame);
  void handle_ping(std::span<const std::uint8_t> payload);
  bool handle_client_proof(std::span<const std::uint8_t> payload);
  awaitable<void> drive(protocol::SessionResult first);
  awaitable<void> write_loop();
  awaitable<void> ping_loop();
  awaitable<void> script_loop();
  awaitable<void> run_steps(const std::vector<ScriptStep>& steps);
  awaitable<void> run_step(const ScriptStep& step);
  awaitable<void> send_video(const ScriptStep& step);
  awaitable<void> send_audio(const ScriptStep& step);
  awaitable<void> send_file(const FileSend& file);
  // The next FileAck for `id` that the read loop took in, waiting up to `limit`; older acks
  // and acks of other transfers are dropped.
  awaitable<std::optional<protocol::FileAck>> file_ack(const std::string& id, Clock::duration limit);
  void handle_file_ack(std::span<const std::uint8_t> payload);
  awaitable<void> await_frame(std::string_view kind_name);
  // Waits for the next frame from the PC; false once `until` passed without one.
  awaitable<bool> next_frame_until(Clock::time_point until);
  awaitable<void> press_mark(const std::string& request_id, const std::string& title);
  // The assistant's side: the calls of --tool-calls, each after the previous answer.
  awaitable<void> send_tool_calls();
  void note_assistant_body(FrameKind kind, std::span<const std::uint8_t> payload);
  void note_pc_clipboard(std::span<const std::uint8_t> payload);
  void apply_feature_control(std::span<const std::uint8_t> payload);
  void decode_screen_unit(std::span<const std::uint8_t> unit);
  void note_speaker_audio(std::span<const std::uint8_t> payload);
  bool ensure_encoder();
  bool pinging_stopped() const {
    return opt_.stop_pinging_after && live_ && Clock::now() - live_since_ >= *opt_.stop_pinging_after;
  }
  void send(mw::Bytes frame) { out_tx_.send(std::move(frame)); }
  // A written file chunk's buffer, kept at its size for the next chunk.
  void give_back_frame(mw::Bytes frame) {
    if (spare_frames_.size() < kSpareFrames && frame.size() >= protocol::kFrameHeaderSize &&
        frame[4] == static_cast<std::uint8_t>(FrameKind::FileChunk))
      spare_frames_.push_back(std::move(frame));
  }

  tcp::socket socket_;
  SimContext& ctx_;
  const Options& opt_;
  bool knocked_;
  protocol::FrameDecoder decoder_;
  std::deque<protocol::Frame> queue_;
  std::vector<std::uint8_t> buf_;

  protocol::FeatureStateSnapshot features_;  // as last reported to the PC
  protocol::ClientHello hello_;
  protocol::SessionReply reply_;
  const char* proof_text_ = "none";
  std::string reply_nonce_;
  std::string token_;  // the token this phone proves with and hands over (empty: none)
  bool seal_ = false;
  std::optional<protocol::TransportSender> tx_;
  std::optional<protocol::TransportReceiver> rx_;
  bool is_live_pc_ = false;

  mw::Sender<mw::Bytes> out_tx_;
  mw::Receiver<mw::Bytes> out_rx_;
  std::vector<mw::Bytes> spare_frames_;  // from the writer back to the file step

  bool live_ = false;
  Clock::time_point live_since_{};
  bool ping_sent_ = false;
  std::uint64_t last_ping_ = 0;
  bool announced_ping_stop_ = false;

  std::optional<H264Encoder> encoder_;
  // The PC's screen stream, decoded to tell its pictures' sizes and frame stamps.
  std::optional<mw::vcam::H264Decoder> screen_decoder_;
  std::uint64_t screen_pictures_ = 0;
  bool key_frame_requested_ = false;
  std::uint64_t picture_index_ = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> stamp_log_{nullptr, &std::fclose};
  double tone_phase_ = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> speaker_wav_{nullptr, &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> speaker_times_{nullptr, &std::fclose};
  std::uint32_t speaker_bytes_ = 0;
  std::list<std::function<void()>>::iterator closer_;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> audio_stamp_log_{nullptr, &std::fclose};
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> screen_stamp_log_{nullptr, &std::fclose};
  std::deque<protocol::FileAck> file_acks_;  // from the read loop to the file step
  mw::Timer* file_ack_wait_ = nullptr;       // the file step's wait, cut short by an ack
  std::uint64_t files_sent_ = 0;
  std::uint64_t requests_sent_ = 0;  // numbers the requestIds the PC's CommandResults repeat
  // Frames received per kind, and how many of them await steps took.
  std::map<FrameKind, std::uint64_t> received_, awaited_;
  mw::Timer* await_wait_ = nullptr;  // the await step's wait, cut short by any frame
  bool await_woken_ = false;
  std::vector<protocol::ScreenElement> marks_;  // the newest ScreenElements page's
  std::uint64_t tool_results_ = 0;   // AgentToolResults received
  std::uint64_t focus_states_ = 0;   // FocusStates received while live
  mw::Timer* tool_result_wait_ = nullptr;  // the tool-call loop's wait, cut short by a result
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> json_log_{nullptr, &std::fclose};
  std::mt19937 garbage_rng_{std::random_device{}()};
};

awaitable<std::optional<protocol::Frame>> Session::next_frame() {
  while (queue_.empty()) {
    if (opt_.slow_reader) co_await sleep(*opt_.slow_reader);
    boost::system::error_code ec;
    const auto n = co_await socket_.async_read_some(asio::buffer(buf_), asio::redirect_error(use_awaitable, ec));
    if (ec || n == 0) co_return std::nullopt;
    const auto skipped = decoder_.bytes_skipped;
    for (auto& f : protocol::decode_frames(decoder_, std::span(buf_.data(), n))) queue_.push_back(std::move(f));
    if (decoder_.bytes_skipped != skipped) {
      state(fmt::format("skipped {} byte(s) of damaged stream", decoder_.bytes_skipped - skipped));
    }
  }
  auto f = std::move(queue_.front());
  queue_.pop_front();
  co_return f;
}

awaitable<bool> Session::write_all(std::span<const std::uint8_t> bytes) {
  boost::system::error_code ec;
  co_await asio::async_write(socket_, asio::buffer(bytes.data(), bytes.size()), asio::redirect_error(use_awaitable, ec));
  if (ec && ec != asio::error::operation_aborted) state(fmt::format("write failed ({})", ec.message()));
  co_return !ec;
}

awaitable<void> Session::pause(Clock::duration d) {
  mw::Timer t(co_await asio::this_coro::executor);
  t.expires_after(d);
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
  if (ec) throw boost::system::system_error(ec);  // cancelled: unwind the step
}

awaitable<void> Session::run() {
  boost::system::error_code ec;
  const auto peer = socket_.remote_endpoint(ec);
  if (!knocked_) state(fmt::format("PC connected from {}:{}", peer.address().to_string(), peer.port()));

  // The hello. Anything before it is shown and ignored.
  for (;;) {
    auto f = co_await next_frame();
    if (!f) {
      state("connection closed before the hello");
      co_return;
    }
    if (f->kind == FrameKind::ClientHello) {
      auto hello = mw::json::from_string<protocol::ClientHello>(mw::as_text(f->payload));
      if (!hello) {
        recv_line(f->kind, f->payload.size(), "(undecodable)");
        state(fmt::format("ClientHello would not decode ({}) — closing", mw::escape_for_log(hello.error().text())));
        co_return;
      }
      hello_ = std::move(*hello);
      recv_line(f->kind, f->payload.size(),
                fmt::format("name={} id={} token={} nonce={} transport={} capabilities={}", shown(hello_.name),
                            shown(hello_.id), yes_no(hello_.token.has_value()), yes_no(hello_.nonce.has_value()),
                            hello_.transport ? shown(*hello_.transport) : "none",
                            hello_.capabilities ? hello_.capabilities->size() : 0));
      if (hello_.capabilities) {
        std::string list;
        for (const auto& c : *hello_.capabilities) list += (list.empty() ? "" : " ") + mw::escape_for_log(c);
        line(fmt::format("capabilities: {}", list));
      }
      break;
    }
    if (knocked_ && f->kind == FrameKind::SessionReply) {
      auto reply = protocol::decode_session_reply(f->payload);
      if (!reply) {
        recv_line(f->kind, f->payload.size(), "(undecodable)");
      } else {
        recv_line(f->kind, f->payload.size(), describe_session_reply(*reply));
        state(fmt::format("the PC answered the knock with {}", mw::json::to_string(reply->result)));
      }
      co_await linger();
      co_return;
    }
    recv_line(f->kind, f->payload.size(), "(before the hello: ignored)");
  }

  if (opt_.no_reply) {
    state("not replying (--no-reply)");
    co_await read_loop();
    co_return;
  }

  // Our answer.
  const std::string& pc_id = hello_.id;
  const auto known = ctx_.pairing.tokens.find(pc_id);
  const bool paired = known != ctx_.pairing.tokens.end() && hello_.token && *hello_.token == known->second;
  if (hello_.token && !paired) state("the PC sent a token this phone never gave it — pairing anew");
  else if (paired) state(fmt::format("PC {} is paired", shown(hello_.name)));
  else state(fmt::format("PC {} is not paired yet", shown(hello_.name)));

  protocol::SessionReply reply;
  std::optional<std::string> busy = opt_.busy_owner;
  if (!busy && ctx_.live_pc) busy = *ctx_.live_pc;
  if (busy) reply.result = protocol::SessionResult::Busy;
  else if (opt_.deny) reply.result = protocol::SessionResult::Denied;
  else if (opt_.approval_after) reply.result = protocol::SessionResult::Pending;
  else reply.result = protocol::SessionResult::Accepted;
  const bool granting = reply.result == protocol::SessionResult::Accepted ||
                        reply.result == protocol::SessionResult::Pending;

  if (paired) {
    token_ = known->second;
  } else if (granting) {
    // A new pairing: this token goes to the PC in the accepting reply and keys our proofs.
    token_ = new_pairing_token();
    ctx_.pairing.tokens[pc_id] = token_;
    if (auto saved = save_pairing_state(ctx_.pairing); !saved) state("could not save pairing: " + saved.error());
    else state("new pairing token made for this PC");
  } else if (known != ctx_.pairing.tokens.end()) {
    token_ = known->second;
  }

  const char*& proof_text = proof_text_;
  if (!opt_.no_proof && hello_.nonce && !token_.empty()) {
    reply_nonce_ = protocol::make_hello_nonce();
    reply.nonce = reply_nonce_;
    // A wrong proof is one keyed with a token the PC cannot hold.
    const std::string key = opt_.wrong_proof ? "not-" + token_ : token_;
    reply.mac = protocol::peer_proof(protocol::kServerProofLabel, key, pc_id, *hello_.nonce, reply_nonce_);
    proof_text = opt_.wrong_proof ? "wrong" : "sent";
  }
  reply.capabilities = std::vector<std::string>{"latencyProbe", "commandResult", "peerAuth"};
  // We seal exactly when the PC will: it offered, we agree, it holds our token and our reply
  // carries a nonce. The key comes from the token it sent, which is ours.
  if (!opt_.no_seal && granting && paired && reply.nonce && hello_.transport == protocol::kTransportSealed) {
    reply.transport = std::string(protocol::kTransportSealed);
    seal_ = true;
  }
  if (reply.result == protocol::SessionResult::Busy) reply.owner_name = *busy;
  if (reply.result == protocol::SessionResult::Accepted) reply.token = token_;

  const auto first = reply.result;
  reply_ = reply;
  if (first != protocol::SessionResult::Accepted) {
    if (!co_await write_all(protocol::encode_session_reply(reply))) co_return;
    state(fmt::format("replied {} (proof {}, {})", mw::json::to_string(first), proof_text,
                      seal_ ? "sealing agreed" : "clear"));
  }
  if (granting) {
    co_await (read_loop() || drive(first));
  } else {
    co_await (read_loop() || linger());
  }
}

awaitable<void> Session::linger() {
  try {
    co_await sleep(kLingerAfterRefusal);
  } catch (const boost::system::system_error&) {
  }
}

// From the accepting reply to the end of the live session.
awaitable<void> Session::drive(protocol::SessionResult first) {
  try {
    if (first == protocol::SessionResult::Pending) {
      state(fmt::format("waiting {} ms before approving", opt_.approval_after->count()));
      co_await sleep(*opt_.approval_after);
    }
    if (seal_) {
      const auto key = protocol::derive_transport_key(*hello_.token, *hello_.nonce, reply_nonce_);
      tx_ = protocol::new_transport_sender(key);
      rx_ = protocol::new_transport_receiver(key);
    }
    protocol::SessionReply accepted;
    if (first == protocol::SessionResult::Accepted) {
      accepted = reply_;  // the first reply: proof, token and the sealing answer
    } else {
      accepted.result = protocol::SessionResult::Accepted;
      accepted.token = token_;
    }
    live_ = true;
    live_since_ = Clock::now();
    if (!co_await write_all(protocol::encode_session_reply(accepted))) co_return;
    if (first == protocol::SessionResult::Accepted) {
      state(fmt::format("replied accepted (proof {}, {})", proof_text_, seal_ ? "sealing agreed" : "clear"));
    } else {
      state("approved: replied accepted");
    }
    ctx_.live_pc = hello_.name;
    is_live_pc_ = true;
    state(fmt::format("live ({})", seal_ ? "sealed aead-v1" : "clear"));
    co_await (write_loop() || ping_loop() || script_loop());
  } catch (const boost::system::system_error&) {
  }
}

awaitable<void> Session::read_loop() {
  try {
    for (;;) {
      auto f = co_await next_frame();
      if (!f) {
        state("connection closed by the PC");
        co_return;
      }
      if (!handle(std::move(*f))) co_return;
    }
  } catch (const boost::system::system_error&) {
  }
}

bool Session::handle(protocol::Frame frame) {
  const auto kind = frame.kind;
  if (rx_ && !is_handshake_kind(kind)) {
    auto opened = protocol::open_payload(*rx_, frame.payload, static_cast<std::uint8_t>(kind));
    if (!opened) {
      recv_line(kind, frame.payload.size(),
                fmt::format("(failed to open: {})", protocol::open_error_text(opened.error())));
      return true;
    }
    frame.payload = std::move(*opened);
  }
  // Counted before it is handled, so an await step woken below sees it (the saved files of
  // this frame are written before the step runs on).
  ++received_[kind];
  if (await_wait_) {
    await_woken_ = true;
    await_wait_->cancel();
  }
  const auto& p = frame.payload;
  if (kind == FrameKind::Ping) {
    handle_ping(p);
    return true;
  }
  if (kind == FrameKind::ClientProof) return handle_client_proof(p);
  if (kind == FrameKind::RequestKeyframe) {
    key_frame_requested_ = true;
    recv_line(kind, p.size(), "(next picture is a key frame)");
    return true;
  }
  if (kind == FrameKind::ClientHello) {
    recv_line(kind, p.size(), "(a second hello: ignored)");
    return true;
  }
  if (kind == FrameKind::SessionReply) {
    auto r = protocol::decode_session_reply(p);
    recv_line(kind, p.size(), r ? describe_session_reply(*r) : std::string("(undecodable)"));
    return true;
  }
  if (is_raw_kind(kind)) {
    const bool screen = kind == FrameKind::ScreenVideo || kind == FrameKind::ScreenSps || kind == FrameKind::ScreenPps;
    recv_line(kind, p.size(), screen && !p.empty() ? fmt::format("nal={}", nal_type(p)) : std::string());
    if (screen && !p.empty()) decode_screen_unit(p);
    return true;
  }
  if (is_empty_kind(kind) || kind == FrameKind::Unknown) {
    recv_line(kind, p.size(), "");
    return true;
  }
  if (kind == FrameKind::SpeakerAudio && opt_.speaker_wav) note_speaker_audio(p);
  recv_line(kind, p.size(), json_summary(p));
  if (kind == FrameKind::FileAck) handle_file_ack(p);
  if (kind == FrameKind::FocusState && live_) line(fmt::format("focus state {} while live", ++focus_states_));
  if (kind == FrameKind::ScreenElements) {
    if (auto page = mw::json::from_string<protocol::ScreenElements>(mw::as_text(p))) marks_ = std::move(page->elements);
  }
  if (ctx_.saver) {
    for (const auto& saved : ctx_.saver->save(kind, p)) line(saved);
  }
  if (kind == FrameKind::ClipboardSet) note_pc_clipboard(p);
  if (kind == FrameKind::AgentToolAdvertise || kind == FrameKind::AgentToolResult ||
      kind == FrameKind::CommandResult || kind == FrameKind::WorkspaceState || kind == FrameKind::Notification ||
      kind == FrameKind::ClipboardSet)
    note_assistant_body(kind, p);
  if (kind == FrameKind::FeatureControl && opt_.apply_features) apply_feature_control(p);
  return true;
}

void Session::decode_screen_unit(std::span<const std::uint8_t> unit) {
  if (!screen_decoder_) {
    auto made = mw::vcam::new_h264_decoder();
    if (!made) return;
    screen_decoder_.emplace(std::move(*made));
  }
  auto picture = mw::vcam::decode_nal(*screen_decoder_, unit);
  if (!picture) return;
  // Pixels are 0x00RRGGBB words: in memory blue, green, red, then a fourth byte.
  const std::span<const std::uint8_t> bgra(reinterpret_cast<const std::uint8_t*>(picture->pixels.data()),
                                           picture->pixels.size() * 4);
  const auto stamp = mw::tools::read_frame_stamp(bgra, static_cast<int>(picture->width),
                                                 static_cast<int>(picture->height));
  if (opt_.screen_stamp_log && !screen_stamp_log_) {
    screen_stamp_log_.reset(std::fopen(opt_.screen_stamp_log->c_str(), "a"));
    if (!screen_stamp_log_)
      state(fmt::format("cannot open the screen stamp log {}", mw::escape_for_log(opt_.screen_stamp_log->string())));
  }
  if (screen_stamp_log_ && stamp) {
    // The monotonic clock is shared by every process on the machine, so the driver's times
    // compare with these.
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    std::fprintf(screen_stamp_log_.get(), "%llu %lld\n", static_cast<unsigned long long>(*stamp),
                 static_cast<long long>(std::chrono::nanoseconds(now).count()));
    std::fflush(screen_stamp_log_.get());
  }
  line(fmt::format("screen picture {} {}x{} stamp={}", ++screen_pictures_, picture->width, picture->height,
                   stamp ? std::to_string(*stamp) : std::string("-")));
}

void Session::report_counts() {
  if (live_) state(fmt::format("received {} FocusState frame(s) while live", focus_states_));
}

void Session::apply_feature_control(std::span<const std::uint8_t> payload) {
  auto control = mw::json::from_string<protocol::FeatureControl>(mw::as_text(payload));
  if (!control) return;  // the recv line already shows it as undecodable
  using protocol::Feature;
  switch (control->feature) {
    case Feature::Camera: features_.camera_on = control->enabled; break;
    case Feature::Microphone: features_.mic_on = control->enabled; break;
    case Feature::Voice: features_.voice_on = control->enabled; break;
    case Feature::Trackpad: features_.trackpad_on = control->enabled; break;
    case Feature::Keyboard: features_.keyboard_on = control->enabled; break;
    case Feature::Screen: features_.screen_on = control->enabled; break;
    case Feature::Speaker: features_.speaker_on = control->enabled; break;
  }
  send(encode_json(FrameKind::FeatureState, features_));
  state(fmt::format("applied FeatureControl {} {}", static_cast<int>(control->feature),
                    control->enabled ? "on" : "off"));
}

void Session::handle_file_ack(std::span<const std::uint8_t> payload) {
  auto ack = mw::json::from_string<protocol::FileAck>(mw::as_text(payload));
  if (!ack) return;  // the recv line already shows it as undecodable
  line(fmt::format("ack: {} {}{}", wire_text(ack->status), ack->received_bytes,
                   ack->path ? " " + mw::escape_for_log(*ack->path) : std::string()));
  file_acks_.push_back(std::move(*ack));
  // Both run on the session's one thread, so the step is either waiting now or will look at
  // the queue before it waits.
  if (file_ack_wait_) file_ack_wait_->cancel();
}

void Session::note_pc_clipboard(std::span<const std::uint8_t> payload) {
  auto clipboard = mw::json::from_string<protocol::Clipboard>(mw::as_text(payload));
  if (!clipboard) return;  // the recv line already shows it as undecodable
  // In full, unlike the recv line's summary, so a test can compare the text it expected.
  line(fmt::format("clipboard from PC: {} chars: {}", mw::count_code_points(clipboard->text),
                   mw::escape_for_log(clipboard->text)));
}

void Session::note_assistant_body(FrameKind kind, std::span<const std::uint8_t> payload) {
  if (opt_.json_log && !json_log_) {
    json_log_.reset(std::fopen(opt_.json_log->c_str(), "a"));
    if (!json_log_) state(fmt::format("cannot open the JSON log {}", mw::escape_for_log(opt_.json_log->string())));
  }
  if (json_log_) {
    // The body as it came when it is JSON; otherwise as a string, so each line stays JSON.
    const std::string_view body = mw::as_text(payload);
    const std::string shown_body = mw::json::parse(body) ? std::string(body) : mw::json::to_string(mw::json::Value(body));
    std::fprintf(json_log_.get(), "{\"kind\":\"%s\",\"body\":%s}\n",
                 std::string(protocol::frame_kind_name(kind)).c_str(), shown_body.c_str());
    std::fflush(json_log_.get());
  }
  if (kind == FrameKind::AgentToolResult) {
    ++tool_results_;
    if (tool_result_wait_) tool_result_wait_->cancel();
  }
}

awaitable<void> Session::send_tool_calls() {
  auto content = mw::read_file(*opt_.tool_calls);
  if (!content) {
    state(fmt::format("cannot read the tool calls {}", mw::escape_for_log(opt_.tool_calls->string())));
    co_return;
  }
  std::size_t at = 0;
  while (at < content->size()) {
    std::size_t end = content->find('\n', at);
    if (end == std::string::npos) end = content->size();
    const std::string body = content->substr(at, end - at);
    at = end + 1;
    if (body.empty()) continue;
    const std::uint64_t before = tool_results_;
    send(protocol::encode_frame(FrameKind::AgentToolInvoke, std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size())));
    state(fmt::format("sent AgentToolInvoke ({} bytes)", body.size()));
    const auto until = Clock::now() + std::chrono::seconds(10);
    while (tool_results_ == before && Clock::now() < until) {
      mw::Timer t(co_await asio::this_coro::executor);
      t.expires_at(until);
      tool_result_wait_ = &t;
      boost::system::error_code ec;
      co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
      tool_result_wait_ = nullptr;
      if (ec && tool_results_ == before) throw boost::system::system_error(ec);
    }
    if (tool_results_ == before) state("no AgentToolResult within 10 s");
  }
  state("tool calls done");
}

void Session::handle_ping(std::span<const std::uint8_t> p) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < std::min<std::size_t>(8, p.size()); ++i) value = (value << 8) | p[i];
  if (ping_sent_ && value == last_ping_) {
    const auto now = mw::unix_micros_now();
    recv_line(FrameKind::Ping, p.size(), fmt::format("echo rtt={}ms", now > value ? (now - value) / 1000 : 0));
    return;
  }
  if (pinging_stopped()) {
    recv_line(FrameKind::Ping, p.size(), "(not echoed)");
    return;
  }
  send(protocol::encode_ping_frame(value));
  recv_line(FrameKind::Ping, p.size(), "echoed");
}

bool Session::handle_client_proof(std::span<const std::uint8_t> p) {
  auto proof = mw::json::from_string<protocol::ClientProof>(mw::as_text(p));
  if (!proof) {
    recv_line(FrameKind::ClientProof, p.size(), "(undecodable)");
    state("PC proof would not decode — closing");
    return false;
  }
  if (token_.empty() || reply_nonce_.empty() || !hello_.nonce) {
    recv_line(FrameKind::ClientProof, p.size(), "(no proof was asked for)");
    return true;
  }
  const auto expected =
      protocol::peer_proof(protocol::kClientProofLabel, token_, hello_.id, *hello_.nonce, reply_nonce_);
  if (!protocol::proofs_match(expected, proof->mac)) {
    recv_line(FrameKind::ClientProof, p.size(), "mismatch");
    state("the PC's proof does not match our token — closing");
    return false;
  }
  recv_line(FrameKind::ClientProof, p.size(), "ok");
  state("PC verified (it holds our token)");
  return true;
}

awaitable<void> Session::write_loop() {
  try {
    std::uniform_int_distribution<int> length(1, 24);
    // Garbage bytes are 0x10 or more, so no length field that starts inside garbage is valid
    // and the PC's reader can step over it back to the next frame.
    std::uniform_int_distribution<int> byte(0x10, 0xFF);
    protocol::SealedBatch sealed;  // kept from write to write
    while (auto f = co_await out_rx_.recv()) {
      if (tx_ && !opt_.garbage) {
        // This frame and the ones queued behind it, sealed into one buffer for one write, as
        // a phone's socket writer drains its queue.
        std::size_t gathered = 0;
        for (;;) {
          gathered += f->size();
          sealed.add(*tx_, *f);
          give_back_frame(std::move(*f));
          if (gathered >= kWriteBatchBytes) break;
          auto next = out_rx_.try_recv();
          if (!next) break;
          *f = std::move(*next);
        }
        const bool written = co_await write_all(sealed.bytes());
        sealed.clear();
        if (!written) co_return;
        continue;
      }
      mw::Bytes frame = tx_ ? protocol::seal_frame(*tx_, *f) : std::move(*f);
      if (opt_.garbage) {
        mw::Bytes junk(static_cast<std::size_t>(length(garbage_rng_)));
        for (auto& b : junk) b = static_cast<std::uint8_t>(byte(garbage_rng_));
        frame.insert(frame.begin(), junk.begin(), junk.end());
      }
      if (!co_await write_all(frame)) co_return;
    }
  } catch (const boost::system::system_error&) {
  }
}

awaitable<void> Session::ping_loop() {
  try {
    for (;;) {
      if (!pinging_stopped()) {
        last_ping_ = mw::unix_micros_now();
        ping_sent_ = true;
        send(protocol::encode_ping_frame(last_ping_));
      } else if (!announced_ping_stop_) {
        announced_ping_stop_ = true;
        state("stopped pinging");
      }
      co_await sleep(opt_.ping_interval);
    }
  } catch (const boost::system::system_error&) {
  }
}

awaitable<void> Session::script_loop() {
  try {
    if (opt_.beside.empty())
      co_await run_steps(opt_.script);
    else
      co_await (run_steps(opt_.script) && run_steps(opt_.beside));
    if (!opt_.script.empty() || !opt_.beside.empty()) state("script done");
    if (opt_.tool_calls) co_await send_tool_calls();
    // The session goes on (pings, echoes) until the PC leaves or we are stopped.
    for (;;) co_await sleep(std::chrono::hours(24));
  } catch (const boost::system::system_error&) {
  }
}

awaitable<void> Session::run_steps(const std::vector<ScriptStep>& steps) {
  for (const auto& step : steps) co_await run_step(step);
}

bool Session::ensure_encoder() {
  if (encoder_) return true;
  auto e = H264Encoder::create({opt_.width, opt_.height, opt_.fps, opt_.bitrate_bps, opt_.key_frame_interval});
  if (!e) {
    state("H.264 encoder: " + e.error());
    return false;
  }
  encoder_.emplace(std::move(*e));
  return true;
}

awaitable<void> Session::run_step(const ScriptStep& step) {
  using K = ScriptStep::Kind;
  const auto now_us = mw::unix_micros_now();
  switch (step.kind) {
    case K::Metadata: {
      if (!ensure_encoder()) co_return;
      auto [sps, pps] = encoder_->parameter_sets();
      protocol::StreamMetadata md;
      md.device_name = opt_.name;
      md.width = opt_.width;
      md.height = opt_.height;
      md.fps = opt_.fps;
      md.bitrate_bps = opt_.bitrate_bps;
      md.sps = std::move(sps);
      md.pps = std::move(pps);
      send(encode_json(FrameKind::Metadata, md));
      state(fmt::format("sent Metadata {}x{} at {} fps", opt_.width, opt_.height, opt_.fps));
      break;
    }
    case K::Video:
      co_await send_video(step);
      break;
    case K::Audio:
      co_await send_audio(step);
      break;
    case K::Touch: {
      protocol::TouchEvent ev;
      ev.x = 0.5f;
      ev.y = 0.5f;
      ev.timestamp_micros = now_us;
      if (step.arg == "tap") {
        ev.phase = protocol::TouchPhase::Down;
        send(encode_json(FrameKind::Touch, ev));
        ev.phase = protocol::TouchPhase::Up;
        send(encode_json(FrameKind::Touch, ev));
      } else {
        auto phase = mw::json::from_string<protocol::TouchPhase>(fmt::format("\"{}\"", mw::escape_for_log(step.arg)));
        if (!phase) {
          state(fmt::format("touch: unknown phase {}", shown(step.arg)));
          break;
        }
        ev.phase = *phase;
        if (ev.phase == protocol::TouchPhase::Move) ev.dx = 12.0f;
        if (ev.phase == protocol::TouchPhase::Scroll) ev.dy = -24.0f;
        send(encode_json(FrameKind::Touch, ev));
      }
      state(fmt::format("sent touch {}", step.arg));
      break;
    }
    case K::Key: {
      protocol::KeyEvent ev;
      ev.action = protocol::KeyAction::Text;
      ev.text = step.arg;
      ev.timestamp_micros = now_us;
      send(encode_json(FrameKind::Key, ev));
      state(fmt::format("sent key text {}", shown(step.arg)));
      break;
    }
    case K::TouchRecord:
    case K::KeyRecord:
    case K::ScreenInputRecord: {
      // Checked when the script was read; sent exactly as the record reads back.
      const FrameKind kind = step.kind == K::TouchRecord ? FrameKind::Touch
                             : step.kind == K::KeyRecord ? FrameKind::Key
                                                         : FrameKind::ScreenInput;
      if (kind == FrameKind::Touch) send(encode_json(kind, *mw::json::from_string<protocol::TouchEvent>(step.arg)));
      if (kind == FrameKind::Key) send(encode_json(kind, *mw::json::from_string<protocol::KeyEvent>(step.arg)));
      if (kind == FrameKind::ScreenInput)
        send(encode_json(kind, *mw::json::from_string<protocol::ScreenInput>(step.arg)));
      state(fmt::format("sent {} {}", protocol::frame_kind_name(kind), step.arg));
      break;
    }
    case K::ScreenControlRecord:
      send(encode_json(FrameKind::ScreenControl, *mw::json::from_string<protocol::ScreenControl>(step.arg)));
      state(fmt::format("sent ScreenControl {}", step.arg));
      break;
    case K::Keycode: {
      protocol::KeyEvent ev;
      ev.keycode = static_cast<std::uint16_t>(std::stoi(step.arg));
      ev.timestamp_micros = now_us;
      ev.action = protocol::KeyAction::Down;
      send(encode_json(FrameKind::Key, ev));
      ev.action = protocol::KeyAction::Up;
      send(encode_json(FrameKind::Key, ev));
      state(fmt::format("sent key code {}", *ev.keycode));
      break;
    }
    case K::Request: {
      const FrameKind kind = step.arg == "apps"       ? FrameKind::AppListRequest
                             : step.arg == "windows"  ? FrameKind::WindowListRequest
                             : step.arg == "installed" ? FrameKind::InstalledAppsRequest
                                                       : FrameKind::ClipboardRequest;
      send(protocol::encode_empty_frame(kind));
      state(fmt::format("sent {}", protocol::frame_kind_name(kind)));
      break;
    }
    case K::Clipboard:
      send(protocol::encode_clipboard(FrameKind::ClipboardSet, step.arg));
      state(fmt::format("sent ClipboardSet ({} bytes)", step.arg.size()));
      break;
    case K::Activate: {
      const auto id = fmt::format("sim-{}", ++requests_sent_);
      send(encode_json(FrameKind::ActivateApp, protocol::ActivateApp{step.arg, std::nullopt, id}));
      state(fmt::format("sent ActivateApp {} requestId={}", shown(step.arg), id));
      break;
    }
    case K::Quit: {
      const auto id = fmt::format("sim-{}", ++requests_sent_);
      send(encode_json(FrameKind::QuitApp, protocol::QuitApp{step.arg, step.force, id}));
      state(fmt::format("sent QuitApp {} force={} requestId={}", shown(step.arg), step.force, id));
      break;
    }
    case K::System: {
      const auto id = fmt::format("sim-{}", ++requests_sent_);
      const protocol::SystemCommand command{from_wire_text<protocol::SystemCommandKind>(step.arg), step.argument, id};
      send(encode_json(FrameKind::SystemCommand, command));
      state(fmt::format("sent SystemCommand {}{} requestId={}", step.arg,
                        step.argument ? " " + shown(*step.argument) : std::string(), id));
      break;
    }
    case K::Screen: {
      protocol::ScreenControl control;
      control.command = from_wire_text<protocol::ScreenControlCommand>(step.arg);
      if (step.argument) control.page = std::stoll(*step.argument);
      send(encode_json(FrameKind::ScreenControl, control));
      state(fmt::format("sent ScreenControl {}{}", step.arg, step.argument ? " page=" + *step.argument : std::string()));
      break;
    }
    case K::Press: {
      protocol::ScreenInput input;
      input.action = protocol::ScreenInputAction::PressElement;
      input.request_id = step.arg;
      input.ref = step.argument.value_or("");
      send(encode_json(FrameKind::ScreenInput, input));
      state(fmt::format("sent ScreenInput pressElement ref={} requestId={}", shown(input.ref), shown(input.request_id)));
      break;
    }
    case K::PressMark:
      co_await press_mark(step.arg, step.argument.value_or(""));
      break;
    case K::Text:
      send(encode_json(FrameKind::TextCommand,
                       protocol::TextCommandMessage{from_wire_text<protocol::TextCommandKind>(step.arg)}));
      state(fmt::format("sent TextCommand {}", step.arg));
      break;
    case K::Features: {
      protocol::FeatureStateSnapshot& fs = features_;
      fs.camera_on = true;
      fs.mic_on = true;
      fs.trackpad_on = true;
      if (step.arg == "speakerOn") fs.speaker_on = true;
      fs.active_surface = protocol::Surface::Trackpad;
      fs.timestamp_micros = now_us;
      send(encode_json(FrameKind::FeatureState, fs));
      state("sent FeatureState");
      break;
    }
    case K::Wait:
      co_await sleep(step.duration);
      break;
    case K::File:
      co_await send_file(*step.file);
      break;
    case K::Await:
      co_await await_frame(step.arg);
      break;
    case K::AgentTask: {
      const protocol::AgentTask task{step.arg, step.items, step.argument};
      send(encode_json(FrameKind::AgentTask, task));
      state(fmt::format("sent AgentTask {} with {} item(s)", shown(task.title), task.items.size()));
      break;
    }
    case K::Workspace: {
      protocol::WorkspaceRequest request;
      request.action = step.arg == "select" ? protocol::WorkspaceAction::Select : protocol::WorkspaceAction::OpenPicker;
      request.request_id = *step.argument;
      request.workspace_id = step.workspace_id;
      send(encode_json(FrameKind::WorkspaceRequest, request));
      state(fmt::format("sent WorkspaceRequest {} requestId={}{}", step.arg, shown(*step.argument),
                        step.workspace_id ? " workspaceID=" + shown(*step.workspace_id) : std::string()));
      break;
    }
  }
}

awaitable<bool> Session::next_frame_until(Clock::time_point until) {
  if (Clock::now() >= until) co_return false;
  mw::Timer t(co_await asio::this_coro::executor);
  t.expires_at(until);
  await_wait_ = &t;
  await_woken_ = false;
  boost::system::error_code ec;
  co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
  await_wait_ = nullptr;
  // Cut short without a frame: the session is ending, unwind the step as pause() does.
  if (ec && !await_woken_) throw boost::system::system_error(ec);
  co_return true;
}

awaitable<void> Session::await_frame(std::string_view kind_name) {
  const FrameKind kind = protocol::frame_kind_from_byte(frame_kind_byte(kind_name).value_or(0xFF));
  const auto until = Clock::now() + kAwaitLimit;
  while (received_[kind] <= awaited_[kind]) {
    const bool more = co_await next_frame_until(until);
    if (!more) {
      state(fmt::format("no {} within {} s", kind_name, std::chrono::seconds(kAwaitLimit).count()));
      co_return;
    }
  }
  ++awaited_[kind];
  state(fmt::format("got {}", kind_name));
}

awaitable<void> Session::press_mark(const std::string& request_id, const std::string& title) {
  // The ref is the PC's own, from the newest page: it names that page's snapshot, so a page
  // that arrives later replaces it.
  const auto until = Clock::now() + kAwaitLimit;
  for (;;) {
    const auto mark = std::find_if(marks_.begin(), marks_.end(),
                                   [&](const protocol::ScreenElement& e) { return e.title == title && e.ref; });
    if (mark != marks_.end()) {
      protocol::ScreenInput input;
      input.action = protocol::ScreenInputAction::PressElement;
      input.request_id = request_id;
      input.ref = *mark->ref;
      send(encode_json(FrameKind::ScreenInput, input));
      state(fmt::format("sent ScreenInput pressElement ref={} requestId={} (mark {})", shown(input.ref),
                        shown(input.request_id), shown(title)));
      co_return;
    }
    const bool more = co_await next_frame_until(until);
    if (!more) {
      state(fmt::format("no mark titled {} within {} s", shown(title), std::chrono::seconds(kAwaitLimit).count()));
      co_return;
    }
  }
}

awaitable<std::optional<protocol::FileAck>> Session::file_ack(const std::string& id, Clock::duration limit) {
  const auto until = Clock::now() + limit;
  for (;;) {
    while (!file_acks_.empty()) {
      protocol::FileAck ack = std::move(file_acks_.front());
      file_acks_.pop_front();
      if (ack.id == id) co_return ack;
    }
    if (Clock::now() >= until) co_return std::nullopt;
    mw::Timer t(co_await asio::this_coro::executor);
    t.expires_at(until);
    file_ack_wait_ = &t;
    boost::system::error_code ec;
    co_await t.async_wait(asio::redirect_error(use_awaitable, ec));
    file_ack_wait_ = nullptr;
    // Cut short without an ack: the session is ending, unwind the step as pause() does.
    if (ec && file_acks_.empty()) throw boost::system::system_error(ec);
  }
}

awaitable<void> Session::send_file(const FileSend& file) {
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> in(std::fopen(file.path.c_str(), "rb"), &std::fclose);
  std::error_code ec;
  const auto real_size = std::filesystem::file_size(file.path, ec);
  if (!in || ec) {
    state(fmt::format("file: cannot read {}", shown(file.path.string())));
    co_return;
  }
  const std::string id = fmt::format("sim-file-{}", ++files_sent_);
  protocol::FileOffer offer{id, file.name.value_or(file.path.filename().string()),
                            file.size.value_or(static_cast<std::int64_t>(real_size))};
  file_acks_.clear();
  send(encode_json(FrameKind::FileOffer, offer));
  state(fmt::format("file {}: offered {} ({} bytes)", id, shown(offer.name), offer.size));
  auto answer = co_await file_ack(id, kFileAckWait);
  if (!answer || answer->status != protocol::FileAckStatus::Progress) {
    state(fmt::format("file {}: {}", id, answer ? "offer refused" : "no answer to the offer"));
    co_return;
  }

  std::uint64_t sent = 0, acknowledged = 0, chunks = 0;
  std::optional<protocol::FileAck> stopped;  // an error answer ends the sending
  auto take = [&](const protocol::FileAck& ack) {
    if (ack.status == protocol::FileAckStatus::Error) stopped = ack;
    else acknowledged = std::max<std::uint64_t>(acknowledged, static_cast<std::uint64_t>(ack.received_bytes));
  };
  for (;;) {
    // Read straight into a frame: one the writer gave back keeps its size, so it is neither
    // allocated nor filled again.
    mw::Bytes frame;
    if (!spare_frames_.empty()) {
      frame = std::move(spare_frames_.back());
      spare_frames_.pop_back();
    }
    frame.resize(protocol::kFrameHeaderSize + file.chunk);
    const std::size_t n = std::fread(frame.data() + protocol::kFrameHeaderSize, 1, file.chunk, in.get());
    if (n == 0) break;
    frame.resize(protocol::kFrameHeaderSize + n);
    protocol::write_frame_header(frame.data(), static_cast<std::uint8_t>(FrameKind::FileChunk), n);
    while (!stopped && sent + n > acknowledged + kFileWindow) {
      auto ack = co_await file_ack(id, kFileAckWait);
      if (!ack) {
        state(fmt::format("file {}: no progress answer after {} bytes", id, sent));
        co_return;
      }
      take(*ack);
    }
    while (!stopped && !file_acks_.empty()) {
      if (file_acks_.front().id == id) take(file_acks_.front());
      file_acks_.pop_front();
    }
    if (stopped) break;
    send(std::move(frame));
    sent += n;
    ++chunks;
  }
  state(fmt::format("file {}: sent {} bytes in {} chunk(s)", id, sent, chunks));
  if (stopped) {
    state(fmt::format("file {}: the PC stopped the transfer at {} bytes", id, stopped->received_bytes));
    co_return;
  }
  const std::string complete_id = file.complete_id.value_or(id);
  send(encode_json(FrameKind::FileComplete, protocol::FileComplete{complete_id}));
  state(fmt::format("file {}: completed as {}", id, shown(complete_id)));
  // Progress answers may still be on their way; the transfer's end is "saved" or "error".
  const auto until = Clock::now() + (complete_id == id ? kFileAckWait : kFileWrongIdWait);
  for (;;) {
    // Plain statements around the co_await: GCC 12 miscompiles one inside a conditional.
    std::optional<protocol::FileAck> ack;
    const auto left = until - Clock::now();
    if (left > Clock::duration::zero()) ack = co_await file_ack(id, left);
    if (!ack) {
      state(fmt::format("file {}: no final answer", id));
      co_return;
    }
    if (ack->status != protocol::FileAckStatus::Progress) {
      state(fmt::format("file {}: {}", id, wire_text(ack->status)));
      co_return;
    }
  }
}

awaitable<void> Session::send_video(const ScriptStep& step) {
  if (!ensure_encoder()) co_return;
  const auto period = std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(1)) / opt_.fps;
  const std::uint64_t pictures =
      step.count ? *step.count
                 : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(step.duration.count()) *
                                                  static_cast<std::uint64_t>(opt_.fps) / 1000);
  state(fmt::format("sending {} picture(s) of {}x{} video", pictures, opt_.width, opt_.height));
  auto picture = make_picture(opt_.width, opt_.height);
  const auto start = Clock::now();
  std::uint64_t units = 0;
  mw::Timer t(co_await asio::this_coro::executor);
  if (opt_.stamp_log && !stamp_log_) {
    stamp_log_.reset(std::fopen(opt_.stamp_log->c_str(), "a"));
    if (!stamp_log_) state(fmt::format("cannot open the stamp log {}", mw::escape_for_log(opt_.stamp_log->string())));
  }
  for (std::uint64_t i = 0; i < pictures; ++i) {
    draw_test_pattern(picture, picture_index_);
    if (stamp_log_) {
      tools::draw_frame_stamp(picture.y, picture.u, picture.v, picture.width, picture.height, picture_index_);
      // The monotonic clock is shared by every process on the machine, so the camera app's
      // times compare with these.
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::fprintf(stamp_log_.get(), "%llu %lld\n", static_cast<unsigned long long>(picture_index_),
                   static_cast<long long>(std::chrono::nanoseconds(now).count()));
      std::fflush(stamp_log_.get());
    }
    if (key_frame_requested_) {
      encoder_->request_key_frame();
      key_frame_requested_ = false;
    }
    const auto ms = picture_index_ * 1000 / static_cast<std::uint64_t>(opt_.fps);
    ++picture_index_;
    for (auto& nal : encoder_->encode(picture, ms)) {
      const int type = nal_type(nal);
      const FrameKind kind = type == 7 ? FrameKind::Sps : type == 8 ? FrameKind::Pps : FrameKind::Video;
      if (opt_.start_codes) nal.insert(nal.begin(), {0, 0, 0, 1});
      send(protocol::encode_frame(kind, nal));
      ++units;
    }
    // Paced from the start, so encoding time does not slow the stream down.
    t.expires_at(start + period * static_cast<std::int64_t>(i + 1));
    co_await t.async_wait(use_awaitable);
  }
  state(fmt::format("video done ({} pictures, {} units)", pictures, units));
}

// The PC's sound: its PCM appended to a WAV whose header is brought up to date with every
// packet (so that the file is whole whenever it is read), and the packet's arrival noted.
void Session::note_speaker_audio(std::span<const std::uint8_t> payload) {
  auto packet = protocol::decode_audio_packet(payload);
  if (!packet || packet->codec != "pcm") return;
  const std::uint64_t arrived = mw::unix_micros_now();
  if (!speaker_wav_) {
    speaker_wav_.reset(std::fopen(opt_.speaker_wav->c_str(), "w+b"));
    speaker_times_.reset(std::fopen((opt_.speaker_wav->string() + ".times").c_str(), "a"));
    if (!speaker_wav_) {
      state(fmt::format("cannot open the speaker WAV {}", mw::escape_for_log(opt_.speaker_wav->string())));
      return;
    }
  }
  std::FILE* f = speaker_wav_.get();
  const auto u32 = [f](std::uint32_t v) {
    for (int b = 0; b < 4; ++b) std::fputc(static_cast<int>((v >> (8 * b)) & 0xFF), f);
  };
  const auto u16 = [f](std::uint32_t v) {
    for (int b = 0; b < 2; ++b) std::fputc(static_cast<int>((v >> (8 * b)) & 0xFF), f);
  };
  speaker_bytes_ += static_cast<std::uint32_t>(packet->opus_data.size());
  const auto rate = static_cast<std::uint32_t>(packet->sample_rate);
  const auto channels = static_cast<std::uint32_t>(packet->channels);
  std::fseek(f, 0, SEEK_SET);
  std::fwrite("RIFF", 1, 4, f);
  u32(36 + speaker_bytes_);
  std::fwrite("WAVEfmt ", 1, 8, f);
  u32(16);
  u16(1);
  u16(channels);
  u32(rate);
  u32(rate * channels * 2);
  u16(channels * 2);
  u16(16);
  std::fwrite("data", 1, 4, f);
  u32(speaker_bytes_);
  std::fseek(f, 0, SEEK_END);
  std::fwrite(packet->opus_data.data(), 1, packet->opus_data.size(), f);
  std::fflush(f);
  if (speaker_times_) {
    std::fprintf(speaker_times_.get(), "%llu %llu %zu\n", static_cast<unsigned long long>(arrived),
                 static_cast<unsigned long long>(packet->timestamp_micros), packet->opus_data.size());
    std::fflush(speaker_times_.get());
  }
}

awaitable<void> Session::send_audio(const ScriptStep& step) {
  int err = 0;
  std::unique_ptr<OpusEncoder, decltype(&opus_encoder_destroy)> enc(
      opus_encoder_create(kOpusRate, 1, OPUS_APPLICATION_AUDIO, &err), &opus_encoder_destroy);
  if (!enc || err != OPUS_OK) {
    state(fmt::format("Opus encoder: {}", opus_strerror(err)));
    co_return;
  }
  const std::uint64_t packets =
      step.count ? *step.count : std::max<std::uint64_t>(1, static_cast<std::uint64_t>(step.duration.count()) / 20);
  state(fmt::format("sending {} Opus packet(s)", packets));
  std::vector<float> pcm(kOpusPacketSamples);
  std::vector<unsigned char> out(4000);
  if (opt_.audio_stamp_log && !audio_stamp_log_) {
    audio_stamp_log_.reset(std::fopen(opt_.audio_stamp_log->c_str(), "a"));
    if (!audio_stamp_log_)
      state(fmt::format("cannot open the audio stamp log {}", mw::escape_for_log(opt_.audio_stamp_log->string())));
  }
  const auto start = Clock::now();
  mw::Timer t(co_await asio::this_coro::executor);
  for (std::uint64_t i = 0; i < packets; ++i) {
    // With a stamp log, one packet in ten carries the tone: each burst's start is a mark the
    // PC's output can be timed against.
    const bool burst = i % 10 == 0;
    const float level = !audio_stamp_log_ || burst ? 0.3f : 0.0f;
    if (audio_stamp_log_ && burst) {
      const auto now = std::chrono::steady_clock::now().time_since_epoch();
      std::fprintf(audio_stamp_log_.get(), "%llu %lld\n", static_cast<unsigned long long>(i),
                   static_cast<long long>(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
      std::fflush(audio_stamp_log_.get());
    }
    for (auto& s : pcm) {
      s = level * static_cast<float>(std::sin(tone_phase_));
      tone_phase_ += 2.0 * std::numbers::pi * 440.0 / kOpusRate;
      if (tone_phase_ > 2.0 * std::numbers::pi) tone_phase_ -= 2.0 * std::numbers::pi;
    }
    const int n = opus_encode_float(enc.get(), pcm.data(), kOpusPacketSamples, out.data(),
                                    static_cast<opus_int32>(out.size()));
    if (n < 0) {
      state(fmt::format("Opus encoder: {}", opus_strerror(n)));
      co_return;
    }
    protocol::AudioPacket packet;
    packet.opus_data.assign(out.begin(), out.begin() + n);
    packet.sample_rate = kOpusRate;
    packet.channels = 1;
    packet.timestamp_micros = mw::unix_micros_now();
    packet.codec = "opus";
    send(protocol::encode_audio_packet(FrameKind::Audio, packet));
    t.expires_at(start + std::chrono::milliseconds(20) * static_cast<std::int64_t>(i + 1));
    co_await t.async_wait(use_awaitable);
  }
  state(fmt::format("audio done ({} packets)", packets));
}

}  // namespace

awaitable<void> run_phone_session(tcp::socket socket, SimContext& ctx, bool knocked) {
  // A phone streaming its camera and microphone sends small frames every few milliseconds and
  // turns Nagle's algorithm off: with it on, a frame waits for the PC's delayed ACK (40 ms here,
  // up to 200 ms on Windows) whenever the PC has just sent something (its ping every two
  // seconds), and the frames held back arrive together.
  {
    boost::system::error_code ec;
    socket.set_option(tcp::no_delay(true), ec);
  }
  {
    Session session(std::move(socket), ctx, knocked);
    co_await session.run();
    session.report_counts();
  }
  ctx.out("state: session ended");
  if (ctx.on_session_end) ctx.on_session_end();
}

awaitable<void> serve(tcp::acceptor& acceptor, SimContext& ctx) {
  const auto local = acceptor.local_endpoint();
  ctx.out(fmt::format("state: listening on {}:{}", local.address().to_string(), local.port()));
  for (;;) {
    boost::system::error_code ec;
    auto socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
    if (ec) {
      ctx.out(fmt::format("state: accept failed ({})", ec.message()));
      co_await Session::pause(std::chrono::milliseconds(200));
      continue;
    }
    asio::co_spawn(acceptor.get_executor(), run_phone_session(std::move(socket), ctx, false), asio::detached);
  }
}

void end_sessions(asio::io_context& io, SimContext& ctx, std::chrono::milliseconds limit) {
  ctx.out = [](const std::string&) {};
  ctx.on_session_end = nullptr;
  io.restart();
  // A closer runs synchronously and only closes: each session leaves the list itself, from its
  // destructor, once its tasks have finished.
  for (auto& close : ctx.session_closers) close();
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!ctx.session_closers.empty() && std::chrono::steady_clock::now() < until) {
    if (io.run_one_until(until) == 0) break;
  }
}

protocol::PhoneHello make_phone_hello(const SimContext& ctx) {
  protocol::PhoneHello hello;
  hello.phone_id = ctx.pairing.phone_id;
  hello.phone_name = ctx.options.name;
  hello.target_pc_id = ctx.options.target_pc_id;
  hello.app_version = ctx.options.app_version;
  hello.nonce = protocol::make_hello_nonce();
  hello.capabilities = std::vector<std::string>{"latencyProbe", "commandResult", "peerAuth"};
  if (ctx.options.takeover) hello.takeover = true;
  return hello;
}

mw::Bytes encode_phone_hello(const protocol::PhoneHello& hello) {
  return encode_json(FrameKind::PhoneHello, hello);
}

awaitable<void> knock(SimContext& ctx) {
  const auto& o = ctx.options;
  auto exec = co_await asio::this_coro::executor;
  tcp::resolver resolver(exec);
  boost::system::error_code ec;
  auto endpoints = co_await resolver.async_resolve(*o.knock_host, std::to_string(o.knock_port),
                                                   asio::redirect_error(use_awaitable, ec));
  tcp::socket socket(exec);
  if (!ec) co_await asio::async_connect(socket, endpoints, asio::redirect_error(use_awaitable, ec));
  if (ec) {
    ctx.out(fmt::format("state: could not knock on {}:{} ({})", *o.knock_host, o.knock_port, ec.message()));
    if (ctx.on_session_end) ctx.on_session_end();
    co_return;
  }
  ctx.out(fmt::format("state: connected to the knock port {}:{}", *o.knock_host, o.knock_port));
  const auto frame = encode_phone_hello(make_phone_hello(ctx));
  co_await asio::async_write(socket, asio::buffer(frame), asio::redirect_error(use_awaitable, ec));
  if (ec) {
    ctx.out(fmt::format("state: PhoneHello could not be sent ({})", ec.message()));
    if (ctx.on_session_end) ctx.on_session_end();
    co_return;
  }
  ctx.out(fmt::format("state: sent PhoneHello for PC {}", shown(o.target_pc_id)));
  co_await run_phone_session(std::move(socket), ctx, true);
}

}  // namespace mw::phone_sim
