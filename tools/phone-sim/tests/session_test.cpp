// The simulator against a minimal PC side written here from the protocol library, over
// loopback with port 0.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <wels/codec_api.h>
#include <opus.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <mutex>
#include <thread>

#include "mw/base/files.hpp"
#include "mw/base/json.hpp"
#include "mw/phone_sim/phone_session.hpp"
#include "mw/protocol/messages.hpp"
#include "mw/protocol/peer_auth.hpp"
#include "mw/protocol/screen_messages.hpp"
#include "mw/protocol/transport.hpp"
#include "mw/protocol/wire.hpp"

namespace mw::phone_sim {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using protocol::FrameKind;
using protocol::SessionResult;

constexpr auto kWait = 5s;

// The simulator on its own thread, listening on 127.0.0.1 with a free port (or knocking).
class Sim {
 public:
  explicit Sim(Options o, bool knock_mode = false) {
    ctx_.options = std::move(o);
    auto state = load_pairing_state(ctx_.options.state_file);
    EXPECT_TRUE(state) << state.error();
    ctx_.pairing = std::move(*state);
    ctx_.out = [this](const std::string& l) {
      std::lock_guard lock(mutex_);
      lines_.push_back(l);
      cv_.notify_all();
    };
    if (knock_mode) {
      asio::co_spawn(io_, knock(ctx_), asio::detached);
    } else {
      acceptor_.emplace(io_, asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
      port_ = acceptor_->local_endpoint().port();
      asio::co_spawn(io_, serve(*acceptor_, ctx_), asio::detached);
    }
    thread_ = std::thread([this] { io_.run(); });
  }
  // Stops as the program does: the loop first, then the sessions still running are ended.
  ~Sim() {
    io_.stop();
    thread_.join();
    if (acceptor_) {
      boost::system::error_code ec;
      acceptor_->close(ec);
    }
    end_sessions(io_, ctx_, kWait);
  }
  std::uint16_t port() const { return port_; }

  // Waits for an output line containing `text`.
  bool saw(std::string_view text, std::chrono::milliseconds limit = kWait) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, limit, [&] {
      for (const auto& l : lines_) {
        if (l.find(text) != std::string::npos) return true;
      }
      return false;
    });
  }
  std::string all_lines() {
    std::lock_guard lock(mutex_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  // The context outlives the loop: sessions the stopped loop still holds refer to it when it
  // destroys them.
  SimContext ctx_;
  asio::io_context io_;
  std::optional<asio::ip::tcp::acceptor> acceptor_;
  std::uint16_t port_ = 0;
  std::thread thread_;
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> lines_;
};

// The PC's end of one connection, with plain blocking sockets and poll() time limits.
class Pc {
 public:
  explicit Pc(int fd) : fd_(fd) {}
  static Pc dial(std::uint16_t port) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    return Pc(fd);
  }
  Pc(Pc&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
  ~Pc() {
    if (fd_ >= 0) ::close(fd_);
  }

  void write(mw::Bytes frame) {
    if (tx && frame.size() >= 5 && frame[4] != static_cast<std::uint8_t>(FrameKind::ClientProof)) {
      frame = protocol::seal_frame(*tx, frame);
    }
    ASSERT_EQ(::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }

  // The next frame (opened when sealed), or nothing when the phone closed or time ran out.
  std::optional<protocol::Frame> next(std::chrono::milliseconds limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (queue_.empty()) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      std::uint8_t buf[65536];
      const auto n = ::recv(fd_, buf, sizeof buf, 0);
      if (n <= 0) {
        closed = true;
        return std::nullopt;
      }
      for (auto& f : protocol::decode_frames(decoder, std::span(buf, static_cast<std::size_t>(n)))) {
        queue_.push_back(std::move(f));
      }
    }
    auto f = std::move(queue_.front());
    queue_.pop_front();
    if (rx && f.kind != FrameKind::SessionReply) {
      auto opened = protocol::open_payload(*rx, f.payload, static_cast<std::uint8_t>(f.kind));
      EXPECT_TRUE(opened) << protocol::frame_kind_name(f.kind);
      if (opened) f.payload = std::move(*opened);
    }
    return f;
  }

  // The next frame of `kind`, skipping pings and anything else.
  std::optional<protocol::Frame> next_of(FrameKind kind) {
    while (auto f = next()) {
      if (f->kind == kind) return f;
    }
    return std::nullopt;
  }

  // True when the phone closes the connection within the limit.
  bool sees_close(std::chrono::milliseconds limit = kWait) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!closed && std::chrono::steady_clock::now() < deadline) next(100ms);
    return closed;
  }

  // Sends ClientHello and returns the phone's reply.
  std::optional<protocol::SessionReply> hello(std::optional<std::string> token, bool offer_seal) {
    hello_nonce = protocol::make_hello_nonce();
    token_ = token;
    protocol::ClientHello h{.name = "Desk PC", .id = pc_id, .token = token, .nonce = hello_nonce,
                            .app_version = "0.1.0", .platform = "windows",
                            .capabilities = protocol::client_hello_capabilities(false, false)};
    if (offer_seal) h.transport = std::string(protocol::kTransportSealed);
    write(protocol::encode_client_hello(h));
    auto f = next_of(FrameKind::SessionReply);
    if (!f) return std::nullopt;
    auto r = protocol::decode_session_reply(f->payload);
    EXPECT_TRUE(r);
    if (!r) return std::nullopt;
    return *r;
  }

  // The PC's checks after the reply: proof, our own proof, sealing. Returns whether verified.
  bool verify_and_seal(const protocol::SessionReply& r, bool offer_seal) {
    bool verified = false;
    if (token_ && r.nonce && r.mac) {
      const auto expected = protocol::peer_proof(protocol::kServerProofLabel, *token_, pc_id, hello_nonce, *r.nonce);
      if (!protocol::proofs_match(expected, *r.mac)) return false;
      write(protocol::encode_client_proof(
          protocol::peer_proof(protocol::kClientProofLabel, *token_, pc_id, hello_nonce, *r.nonce)));
      verified = true;
    }
    if (offer_seal && r.transport == protocol::kTransportSealed && token_ && r.nonce) {
      const auto key = protocol::derive_transport_key(*token_, hello_nonce, *r.nonce);
      tx = protocol::new_transport_sender(key);
      rx = protocol::new_transport_receiver(key);
    }
    return verified;
  }

  std::string pc_id = "0b0c1d2e-0000-4000-8000-000000000001";
  std::string hello_nonce;
  protocol::FrameDecoder decoder;
  std::optional<protocol::TransportSender> tx;
  std::optional<protocol::TransportReceiver> rx;
  bool closed = false;

 private:
  int fd_ = -1;
  std::optional<std::string> token_;
  std::deque<protocol::Frame> queue_;
};

std::filesystem::path temp_state(const char* name) {
  auto dir = std::filesystem::temp_directory_path() / ("phone-sim-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto p = dir / name;
  std::filesystem::remove(p);
  return p;
}

Options base_options() {
  Options o;
  o.port = 0;
  o.width = 160;
  o.height = 120;
  o.fps = 30;
  return o;
}

// First run: an unpaired PC gets a token (no sealing without one). A second run with the same
// state file proves itself with that token, checks our proof, seals, and streams the script.
TEST(PhoneSimSession, PairsThenRunsVerifiedSealedSession) {
  const auto state = temp_state("paired.json");
  std::string token;
  {
    auto o = base_options();
    o.state_file = state;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(std::nullopt, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, SessionResult::Accepted);
    ASSERT_TRUE(r->token && !r->token->empty());
    EXPECT_TRUE(r->nonce && r->mac);
    EXPECT_FALSE(r->transport);  // no shared token yet, so nothing to seal with
    token = *r->token;
  }
  auto o = base_options();
  o.state_file = state;
  o.script = *parse_script("metadata,video:4f,audio:3f,touch:tap,key:a,request:apps");
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  auto r = pc.hello(token, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, SessionResult::Accepted);
  EXPECT_EQ(r->token, token);  // the same token again: the PC stays paired
  EXPECT_EQ(r->transport, std::string(protocol::kTransportSealed));
  ASSERT_TRUE(pc.verify_and_seal(*r, true));
  ASSERT_TRUE(pc.rx);
  EXPECT_TRUE(sim.saw("state: PC verified")) << sim.all_lines();

  // Everything from here is sealed; Pc::next fails the test on a frame that does not open.
  auto md_frame = pc.next_of(FrameKind::Metadata);
  ASSERT_TRUE(md_frame);
  auto md = protocol::decode_stream_metadata(md_frame->payload);
  ASSERT_TRUE(md);
  EXPECT_EQ(md->width, 160);
  EXPECT_EQ(md->height, 120);
  EXPECT_EQ(md->codec, "h264");
  ASSERT_TRUE(md->sps && md->pps);

  ISVCDecoder* dec = nullptr;
  ASSERT_EQ(WelsCreateDecoder(&dec), 0);
  SDecodingParam param{};
  param.sVideoProperty.eVideoBsType = VIDEO_BITSTREAM_AVC;
  dec->Initialize(&param);
  std::vector<FrameKind> media_kinds;
  int pictures = 0;
  int opus_packets = 0;
  std::vector<protocol::TouchEvent> touches;
  std::optional<protocol::KeyEvent> key;
  bool app_request = false;
  OpusDecoder* od = opus_decoder_create(48000, 1, nullptr);
  while (!app_request) {
    auto f = pc.next();
    ASSERT_TRUE(f) << sim.all_lines();
    switch (f->kind) {
      case FrameKind::Sps: case FrameKind::Pps: case FrameKind::Video: {
        media_kinds.push_back(f->kind);
        mw::Bytes annexb{0, 0, 0, 1};
        annexb.insert(annexb.end(), f->payload.begin(), f->payload.end());
        unsigned char* planes[3] = {};
        SBufferInfo info{};
        dec->DecodeFrameNoDelay(annexb.data(), static_cast<int>(annexb.size()), planes, &info);
        if (info.iBufferStatus == 1) {
          ++pictures;
          EXPECT_EQ(info.UsrData.sSystemBuffer.iWidth, 160);
          EXPECT_EQ(info.UsrData.sSystemBuffer.iHeight, 120);
        }
        break;
      }
      case FrameKind::Audio: {
        auto a = protocol::decode_audio_packet(f->payload);
        ASSERT_TRUE(a);
        EXPECT_EQ(a->codec, "opus");
        float pcm[960];
        EXPECT_EQ(opus_decode_float(od, a->opus_data.data(), static_cast<opus_int32>(a->opus_data.size()), pcm, 960, 0), 960);
        ++opus_packets;
        break;
      }
      case FrameKind::Touch:
        touches.push_back(*protocol::decode_touch_event(f->payload));
        break;
      case FrameKind::Key:
        key = *protocol::decode_key_event(f->payload);
        break;
      case FrameKind::AppListRequest:
        app_request = true;
        break;
      default:
        break;
    }
  }
  opus_decoder_destroy(od);
  dec->Uninitialize();
  WelsDestroyDecoder(dec);
  ASSERT_GE(media_kinds.size(), 3u);
  EXPECT_EQ(media_kinds[0], FrameKind::Sps);
  EXPECT_EQ(media_kinds[1], FrameKind::Pps);
  EXPECT_EQ(pictures, 4);
  EXPECT_EQ(opus_packets, 3);
  ASSERT_EQ(touches.size(), 2u);
  EXPECT_EQ(touches[0].phase, protocol::TouchPhase::Down);
  EXPECT_EQ(touches[1].phase, protocol::TouchPhase::Up);
  ASSERT_TRUE(key);
  EXPECT_EQ(key->text, "a");

  // Our ping comes back as an echo (sealed both ways); the phone pings on its own too.
  pc.write(protocol::encode_ping_frame(123456789));
  bool echoed = false;
  for (int i = 0; i < 10 && !echoed; ++i) {
    auto f = pc.next_of(FrameKind::Ping);
    ASSERT_TRUE(f);
    echoed = protocol::decode_ping_payload(f->payload) == 123456789u;
  }
  EXPECT_TRUE(echoed);
  EXPECT_TRUE(sim.saw("recv Ping 8 echoed"));
}

// What a PC sees from each misbehaviour, and what the phone does with a PC it paired with
// whose proof is wrong.
TEST(PhoneSimSession, RefusalsAndBadProofsAreVisibleToThePc) {
  const auto state = temp_state("refusals.json");
  std::string token;
  {
    auto o = base_options();
    o.state_file = state;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    token = *pc.hello(std::nullopt, false)->token;
  }
  {  // denied, still with a proof that verifies
    auto o = base_options();
    o.state_file = state;
    o.deny = true;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(token, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, SessionResult::Denied);
    EXPECT_FALSE(r->token);
    EXPECT_TRUE(pc.verify_and_seal(*r, true));
    EXPECT_FALSE(pc.rx);
  }
  {  // busy with its owner
    auto o = base_options();
    o.busy_owner = "Office PC";
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(std::nullopt, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, SessionResult::Busy);
    EXPECT_EQ(r->owner_name, "Office PC");
  }
  {  // a wrong proof does not verify against the PC's token
    auto o = base_options();
    o.state_file = state;
    o.wrong_proof = true;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(token, true);
    ASSERT_TRUE(r && r->mac);
    EXPECT_FALSE(pc.verify_and_seal(*r, true));
  }
  {  // no proof: no nonce, no mac, and so no sealing
    auto o = base_options();
    o.state_file = state;
    o.no_proof = true;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(token, true);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->result, SessionResult::Accepted);
    EXPECT_FALSE(r->nonce || r->mac);
    EXPECT_FALSE(r->transport);
    EXPECT_EQ(r->token, token);
  }
  {  // a PC whose proof is wrong is dropped by the phone
    auto o = base_options();
    o.state_file = state;
    Sim sim(o);
    auto pc = Pc::dial(sim.port());
    auto r = pc.hello(token, false);
    ASSERT_TRUE(r && r->nonce);
    pc.write(protocol::encode_client_proof(
        protocol::peer_proof(protocol::kClientProofLabel, "another token", pc.pc_id, pc.hello_nonce, *r->nonce)));
    EXPECT_TRUE(pc.sees_close());
    EXPECT_TRUE(sim.saw("recv ClientProof")) << sim.all_lines();
    EXPECT_TRUE(sim.saw("proof does not match"));
  }
}

TEST(PhoneSimSession, PendingThenAcceptedAfterApproval) {
  auto o = base_options();
  o.approval_after = 100ms;
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  auto r = pc.hello(std::nullopt, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->result, SessionResult::Pending);
  auto second = pc.next_of(FrameKind::SessionReply);
  ASSERT_TRUE(second);
  auto accepted = protocol::decode_session_reply(second->payload);
  ASSERT_TRUE(accepted);
  EXPECT_EQ(accepted->result, SessionResult::Accepted);
  EXPECT_TRUE(accepted->token);
}

// What the PC says about its keyboard focus while live is counted, and the count closes the
// session's output.
TEST(PhoneSimSession, CountsTheFocusStatesOfALiveSession) {
  Sim sim(base_options());
  {
    auto pc = Pc::dial(sim.port());
    ASSERT_TRUE(pc.hello(std::nullopt, false));
    pc.write(protocol::encode_focus_state({.in_text_input = true, .is_known = true}));
    pc.write(protocol::encode_focus_state({.in_text_input = false, .is_known = false}));
    ASSERT_TRUE(sim.saw("focus state 2 while live")) << sim.all_lines();
  }
  EXPECT_TRUE(sim.saw("state: received 2 FocusState frame(s) while live")) << sim.all_lines();
}

// Garbage between frames costs the PC's reader skipped bytes but no frame.
TEST(PhoneSimSession, GarbageIsSkippedByTheFrameReader) {
  auto o = base_options();
  o.garbage = true;
  o.ping_interval = 20ms;
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  auto r = pc.hello(std::nullopt, false);
  ASSERT_TRUE(r);
  int pings = 0;
  while (pings < 5) {
    auto f = pc.next();
    ASSERT_TRUE(f);
    if (f->kind == FrameKind::Ping) {
      EXPECT_TRUE(protocol::decode_ping_payload(f->payload));
      ++pings;
    }
  }
  EXPECT_GT(pc.decoder.bytes_skipped, 0u);
}

TEST(PhoneSimSession, StopsPingingAfterTheConfiguredTime) {
  auto o = base_options();
  o.ping_interval = 20ms;
  o.stop_pinging_after = 100ms;
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  ASSERT_TRUE(pc.hello(std::nullopt, false));
  ASSERT_TRUE(sim.saw("state: stopped pinging"));
  while (pc.next(50ms)) {
  }  // drain what was sent before
  pc.write(protocol::encode_ping_frame(42));
  EXPECT_FALSE(pc.next(300ms));  // neither own pings nor echoes
}

// Steps beside the script run at the same time: the touch arrives between pictures, and the
// script is done only when both have ended.
TEST(PhoneSimSession, BesideStepsRunAlongTheScript) {
  auto o = base_options();
  o.script = *parse_script("wait:150ms,touch:move");
  o.beside = *parse_script("video:12f");
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  ASSERT_TRUE(pc.hello(std::nullopt, false));
  int before = 0, after = 0;
  bool touched = false;
  while (auto f = pc.next(600ms)) {
    if (f->kind == FrameKind::Touch) touched = true;
    if (f->kind == FrameKind::Video) ++(touched ? after : before);
  }
  EXPECT_TRUE(touched);
  EXPECT_GT(before, 0);
  EXPECT_GT(after, 0);
  EXPECT_TRUE(sim.saw("state: script done")) << sim.all_lines();
}

// A file step: the offer waits for its answer, chunks stay within the window ahead of the PC's
// progress answers, an error answer stops the sending, and every answer is printed.
TEST(PhoneSimSession, SendsAFileWithinTheWindowAndPrintsTheAnswers) {
  const auto path = temp_state("file.bin");
  mw::Bytes content(10u << 20);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
  ASSERT_TRUE(mw::write_file_atomic(path, mw::as_text(content)));
  auto o = base_options();
  o.script = *parse_script("file:" + path.string() + ":name=other.bin:chunk=1000000,file:" + path.string() +
                           ":size=5");
  Sim sim(o);
  auto pc = Pc::dial(sim.port());
  ASSERT_TRUE(pc.hello(std::nullopt, false));
  auto ack = [&](std::string id, protocol::FileAckStatus status, std::int64_t n, std::optional<std::string> p = {}) {
    pc.write(protocol::encode_file_ack({std::move(id), status, n, std::move(p)}));
  };

  auto offer_frame = pc.next_of(FrameKind::FileOffer);
  ASSERT_TRUE(offer_frame);
  auto offer = mw::json::from_string<protocol::FileOffer>(mw::as_text(offer_frame->payload));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->name, "other.bin");
  EXPECT_EQ(offer->size, static_cast<std::int64_t>(content.size()));
  EXPECT_FALSE(pc.next(200ms)) << "a chunk before the offer was answered";
  ack(offer->id, protocol::FileAckStatus::Progress, 0);

  // Without progress answers the phone stops before more than 8 MiB are unanswered.
  mw::Bytes received;
  // Waits generously for the first frame (a loaded machine may be slow to answer), then takes
  // frames until the phone has been quiet for `quiet`.
  auto take_chunks = [&](std::chrono::milliseconds quiet) {
    for (auto wait = std::chrono::milliseconds(5000); auto f = pc.next(wait); wait = quiet) {
      if (f->kind == FrameKind::FileChunk) received.insert(received.end(), f->payload.begin(), f->payload.end());
      if (f->kind == FrameKind::FileComplete) return true;
    }
    return false;
  };
  EXPECT_FALSE(take_chunks(500ms));
  EXPECT_EQ(received.size(), 8'000'000u);
  bool complete = false;
  for (int i = 0; i < 10 && !complete; ++i) {
    ack(offer->id, protocol::FileAckStatus::Progress, static_cast<std::int64_t>(received.size()));
    complete = take_chunks(500ms);
  }
  ASSERT_TRUE(complete) << sim.all_lines();
  EXPECT_EQ(received, content);
  ack(offer->id, protocol::FileAckStatus::Saved, static_cast<std::int64_t>(content.size()), "C:\\Down\\other.bin");
  EXPECT_TRUE(sim.saw("file sim-file-1: saved")) << sim.all_lines();
  EXPECT_TRUE(sim.saw("ack: saved 10485760 C:\\\\Down\\\\other.bin")) << sim.all_lines();

  // The second file: an error answer to its first chunk ends the sending.
  offer_frame = pc.next_of(FrameKind::FileOffer);
  ASSERT_TRUE(offer_frame);
  offer = mw::json::from_string<protocol::FileOffer>(mw::as_text(offer_frame->payload));
  ASSERT_TRUE(offer);
  EXPECT_EQ(offer->size, 5);
  ack(offer->id, protocol::FileAckStatus::Progress, 0);
  auto chunk = pc.next_of(FrameKind::FileChunk);
  ASSERT_TRUE(chunk);
  ack(offer->id, protocol::FileAckStatus::Error, 0);
  EXPECT_TRUE(sim.saw("ack: error 0"));
  EXPECT_TRUE(sim.saw("state: script done")) << sim.all_lines();
  EXPECT_LT(sim.all_lines().find("ack: progress 0"), sim.all_lines().find("ack: error 0"));
}

// Knock mode: the PhoneHello comes first; a busy answer from the PC ends the attempt, a
// ClientHello starts the usual session on the same connection.
TEST(PhoneSimKnock, SendsPhoneHelloThenServesTheSession) {
  for (bool busy : {true, false}) {
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    ASSERT_EQ(::listen(listener, 1), 0);
    socklen_t len = sizeof a;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);

    auto o = base_options();
    o.knock_host = "127.0.0.1";
    o.knock_port = ntohs(a.sin_port);
    o.target_pc_id = "pc-7";
    o.takeover = true;
    o.name = "Test Phone";
    Sim sim(o, true);
    Pc pc(::accept(listener, nullptr, nullptr));
    ::close(listener);
    auto first = pc.next();
    ASSERT_TRUE(first);
    ASSERT_EQ(first->kind, FrameKind::PhoneHello);
    auto hello = protocol::decode_phone_hello(first->payload);
    ASSERT_TRUE(hello);
    EXPECT_EQ(hello->target_pc_id, "pc-7");
    EXPECT_EQ(hello->phone_name, "Test Phone");
    EXPECT_EQ(hello->takeover, true);
    EXPECT_TRUE(hello->nonce);
    EXPECT_FALSE(hello->phone_id.empty());
    if (busy) {
      pc.write(protocol::encode_session_reply({.result = SessionResult::Busy, .owner_name = "Pixel", .takeover = true}));
      EXPECT_TRUE(sim.saw("recv SessionReply"));
      EXPECT_TRUE(sim.saw("answered the knock with \"busy\""));
    } else {
      pc.pc_id = "pc-7";
      auto r = pc.hello(std::nullopt, true);
      ASSERT_TRUE(r);
      EXPECT_EQ(r->result, SessionResult::Accepted);
      EXPECT_TRUE(r->token);
    }
  }
}

}  // namespace
}  // namespace mw::phone_sim

namespace mw::phone_sim {
namespace {

// The program itself: it prints its listening port, one line per received message, keeps its
// pairing in an owner-only state file and exits after the session with --once.
TEST(PhoneSimProgram, ServesOneSessionAndKeepsItsPairing) {
  const auto state = temp_state("program.json");
  const std::string cmd = std::string(MW_BINARY_DIR) + "/bin/phone-sim --port 0 --once --state " + state.string();
  FILE* out = ::popen(cmd.c_str(), "r");
  ASSERT_TRUE(out);
  char buf[512];
  std::uint16_t port = 0;
  while (port == 0 && std::fgets(buf, sizeof buf, out)) {
    std::string_view l(buf);
    if (auto at = l.find("listening on 127.0.0.1:"); at != std::string_view::npos) {
      port = static_cast<std::uint16_t>(std::stoi(std::string(l.substr(at + 23))));
    }
  }
  ASSERT_NE(port, 0);
  std::string token;
  {
    auto pc = Pc::dial(port);
    auto r = pc.hello(std::nullopt, false);
    ASSERT_TRUE(r && r->token);
    EXPECT_EQ(r->result, SessionResult::Accepted);
    token = *r->token;
  }
  std::string rest;
  while (std::fgets(buf, sizeof buf, out)) rest += buf;
  EXPECT_EQ(::pclose(out), 0);
  EXPECT_NE(rest.find("recv ClientHello"), std::string::npos) << rest;
  EXPECT_NE(rest.find("state: connection closed by the PC"), std::string::npos) << rest;
  EXPECT_EQ(rest.find(token), std::string::npos);  // a token is never printed
  const auto perms = std::filesystem::status(state).permissions();
  EXPECT_EQ(perms & std::filesystem::perms::all, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  auto saved = load_pairing_state(state);
  ASSERT_TRUE(saved);
  ASSERT_EQ(saved->tokens.size(), 1u);
  EXPECT_EQ(saved->tokens.begin()->second, token);
}

}  // namespace
}  // namespace mw::phone_sim
