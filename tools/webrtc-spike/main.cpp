// webrtc-spike: answers one browser page at a time on 127.0.0.1 with the link host's peer
// connection. GET / serves the page given on the command line; POST /offer takes the page's
// offer (candidates inside) and returns the answer; GET /report tells what the host saw.
// Video is a test pattern from libopenh264, packetised here; the first key picture is held
// back until the browser asks for one, so a decoded picture proves the PLI/FIR path.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <opus/opus.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <thread>

#include "mw/link/viewer_session.hpp"
#include "mw/link/webrtc_session.hpp"
#include "mw/mirror/openh264_encoder.hpp"

using namespace mw::link;
using namespace std::chrono_literals;

namespace {

struct Report {
  std::mutex mutex;
  std::vector<std::string> lines;
  std::atomic<int> key_requests{0};
  std::atomic<int> frames_sent{0};
  std::atomic<int> audio_sent{0};
  void add(std::string line) {
    std::cerr << line << "\n";
    std::lock_guard lock(mutex);
    lines.push_back(std::move(line));
  }
};
Report report;

class StderrConsole final : public Console {
 public:
  void out(std::string_view line) override { report.add(std::string(line)); }
  void err(std::string_view line) override { report.add("ERR " + std::string(line)); }
};
StderrConsole console;

void put_rtp_header(std::vector<std::uint8_t>& p, bool marker, std::uint8_t pt, std::uint16_t seq,
                    std::uint32_t ts, std::uint32_t ssrc) {
  p = {0x80, static_cast<std::uint8_t>((marker ? 0x80 : 0) | pt), static_cast<std::uint8_t>(seq >> 8),
       static_cast<std::uint8_t>(seq), static_cast<std::uint8_t>(ts >> 24), static_cast<std::uint8_t>(ts >> 16),
       static_cast<std::uint8_t>(ts >> 8), static_cast<std::uint8_t>(ts), static_cast<std::uint8_t>(ssrc >> 24),
       static_cast<std::uint8_t>(ssrc >> 16), static_cast<std::uint8_t>(ssrc >> 8), static_cast<std::uint8_t>(ssrc)};
}

// Minimal packetization-mode 1: single NAL units, FU-A above 1188 bytes.
std::vector<std::vector<std::uint8_t>> packetise(const std::vector<std::vector<std::uint8_t>>& nals,
                                                 std::uint8_t pt, std::uint16_t& seq,
                                                 std::uint32_t ts, std::uint32_t ssrc) {
  constexpr std::size_t kMax = 1188;
  std::vector<std::vector<std::uint8_t>> out;
  for (std::size_t n = 0; n < nals.size(); ++n) {
    const auto& nal = nals[n];
    const bool last_nal = n + 1 == nals.size();
    if (nal.size() <= kMax) {
      std::vector<std::uint8_t> p;
      put_rtp_header(p, last_nal, pt, seq++, ts, ssrc);
      p.insert(p.end(), nal.begin(), nal.end());
      out.push_back(std::move(p));
      continue;
    }
    const std::uint8_t indicator = (nal[0] & 0xE0) | 28;
    std::size_t pos = 1;
    while (pos < nal.size()) {
      const std::size_t take = std::min(kMax - 2, nal.size() - pos);
      const bool start = pos == 1, end = pos + take == nal.size();
      std::vector<std::uint8_t> p;
      put_rtp_header(p, end && last_nal, pt, seq++, ts, ssrc);
      p.push_back(indicator);
      p.push_back(static_cast<std::uint8_t>((start ? 0x80 : 0) | (end ? 0x40 : 0) | (nal[0] & 0x1F)));
      p.insert(p.end(), nal.begin() + static_cast<long>(pos), nal.begin() + static_cast<long>(pos + take));
      out.push_back(std::move(p));
      pos += take;
    }
  }
  return out;
}

std::vector<std::vector<std::uint8_t>> split_annexb(const std::uint8_t* data, std::size_t size) {
  std::vector<std::vector<std::uint8_t>> nals;
  std::size_t i = 0, start = std::string::npos;
  while (i + 3 <= size) {
    if (data[i] == 0 && data[i + 1] == 0 && (data[i + 2] == 1 || (i + 3 < size && data[i + 2] == 0 && data[i + 3] == 1))) {
      if (start != std::string::npos) {
        std::size_t end = i;
        nals.emplace_back(data + start, data + end);
      }
      i += data[i + 2] == 1 ? 3 : 4;
      start = i;
    } else {
      ++i;
    }
  }
  if (start != std::string::npos && start < size) nals.emplace_back(data + start, data + size);
  return nals;
}

struct Viewer {
  // The room's handler of connection events, with a room of its own: a connect asks for a key
  // picture through the room's request channel, which the video thread reads.
  std::shared_ptr<RoomState> room = std::make_shared<RoomState>(console, AdaptSettings{});
  mw::BroadcastReceiver<Unit> key_requests;
  std::shared_ptr<ViewerLink> link = std::make_shared<ViewerLink>();
  std::shared_ptr<PeerEvents> events;
  std::atomic<bool> gathered{false};
  std::shared_ptr<PeerConnection> pc;
  std::shared_ptr<MediaTrack> video, audio;
  std::vector<std::shared_ptr<RtcDataChannel>> channels;
  std::atomic<bool> want_key{false};
  std::atomic<bool> stop{false};
  std::thread video_thread, audio_thread;
  ~Viewer() {
    stop = true;
    if (video_thread.joinable()) video_thread.join();
    if (audio_thread.joinable()) audio_thread.join();
    if (pc) pc->close();
  }
};
std::mutex viewer_mutex;
std::shared_ptr<Viewer> current;

void stream_video(Viewer* v) {
  auto opened = mw::mirror::open_openh264_encoder({.width = 320,
                                                   .height = 240,
                                                   .frame_rate = 15,
                                                   .bitrate = 500'000,
                                                   .rate_control = RC_QUALITY_MODE,
                                                   .parameter_sets = INCREASING_ID});
  if (!opened) {
    report.add("video encoder: " + opened.error());
    return;
  }
  ISVCEncoder* enc = opened->get();
  std::vector<std::uint8_t> yuv(320 * 240 * 3 / 2);
  std::uint16_t seq = 1000;
  bool key_sent = false;
  for (int frame = 0; !v->stop; ++frame) {
    for (int y = 0; y < 240; ++y)
      for (int x = 0; x < 320; ++x) yuv[y * 320 + x] = static_cast<std::uint8_t>((x + y + frame * 4) & 0xFF);
    std::memset(yuv.data() + 320 * 240, 128, 320 * 240 / 2);
    bool asked = false;
    while (v->key_requests.try_recv()) asked = true;
    if (v->want_key.exchange(false) || asked) enc->ForceIntraFrame(true);
    SSourcePicture pic =
        mw::mirror::openh264_picture(yuv.data(), yuv.data() + 320 * 240, yuv.data() + 320 * 240 + 160 * 120, 320, 240);
    SFrameBSInfo info{};
    if (enc->EncodeFrame(&pic, &info) == cmResultSuccess && info.eFrameType != videoFrameTypeSkip) {
      const bool idr = info.eFrameType == videoFrameTypeIDR;
      // Hold the first key picture back: the browser has to ask for one.
      if (!(idr && !key_sent && report.key_requests == 0)) {
        const auto stream = mw::mirror::openh264_bitstream(info);
        const auto nals = split_annexb(stream.data(), stream.size());
        const auto ts = static_cast<std::uint32_t>(frame * 6000);
        for (const auto& p : packetise(nals, v->video->payload_type(), seq, ts, v->video->spec().ssrc))
          if (auto r = v->video->write_rtp(p); !r) report.add("video write failed: " + r.error());
        if (idr) key_sent = true;
        ++report.frames_sent;
      }
    }
    std::this_thread::sleep_for(66ms);
  }
}

void stream_audio(Viewer* v) {
  int err = 0;
  OpusEncoder* enc = opus_encoder_create(48000, 2, OPUS_APPLICATION_AUDIO, &err);
  std::vector<opus_int16> pcm(960 * 2);
  std::vector<unsigned char> out(1500);
  std::uint16_t seq = 7;
  for (std::uint32_t n = 0; !v->stop; ++n) {
    for (int i = 0; i < 960; ++i)
      pcm[2 * i] = pcm[2 * i + 1] = static_cast<opus_int16>(3000 * std::sin((n * 960 + i) * 2 * M_PI * 440 / 48000));
    const int len = opus_encode(enc, pcm.data(), 960, out.data(), static_cast<opus_int32>(out.size()));
    if (len > 0) {
      std::vector<std::uint8_t> p;
      put_rtp_header(p, n == 0, v->audio->payload_type(), seq++, n * 960, v->audio->spec().ssrc);
      p.insert(p.end(), out.begin(), out.begin() + len);
      if (v->audio->write_rtp(p)) ++report.audio_sent;
    }
    std::this_thread::sleep_for(20ms);
  }
  opus_encoder_destroy(enc);
}

void watch_channel(const std::string& label, const std::shared_ptr<RtcDataChannel>& ch) {
  std::weak_ptr<RtcDataChannel> weak = ch;
  report.add(fmt::format("channel {} ordered={} maxRetransmits={}", label, ch->ordered(), ch->max_retransmits()));
  ch->set_handlers(
      [label, weak] {
        report.add("open " + label);
        if (auto c = weak.lock(); c && label == "actions") (void)c->send_text("hello from host");
      },
      [label, weak](std::string msg) {
        report.add(fmt::format("message {} {}", label, msg));
        if (auto c = weak.lock()) (void)c->send_text("echo " + label + ": " + msg);
      },
      [label] { report.add("close " + label); }, [label] { report.add("error " + label); });
}

std::expected<std::string, std::string> answer_offer(const std::string& offer) {
  auto v = std::make_shared<Viewer>();
  Viewer* raw = v.get();
  v->room->key_requests = mw::broadcast_channel<Unit>(8);
  v->key_requests = v->room->key_requests.subscribe();
  auto page = std::make_shared<PageState>();
  page->viewer = 1;
  v->events = std::make_shared<PeerEvents>(v->room, page);
  v->events->bind(v->link);
  StackEvents stack;
  stack.on_state = [events = v->events](ConnectionState s) {
    if (auto state = peer_state_of(s)) events->on_peer_state(*state);
  };
  stack.on_gathering = [raw](GatheringState s) {
    if (s == GatheringState::Complete) raw->gathered = true;
  };
  // Channels the page opens are only watched here; the room's relays need a running room.
  stack.on_channel = [raw](std::shared_ptr<RtcDataChannel> ch) {
    watch_channel(ch->label(), ch);
    raw->channels.push_back(std::move(ch));
  };
  auto engine = build_media_engine("42e01f");
  if (!engine) return std::unexpected(engine.error());
  auto pc = PeerConnection::create(PeerConfig{{}, {"127.0.0.1:0"}}, *engine, std::move(stack));
  if (!pc) return std::unexpected(pc.error());
  v->pc = *pc;
  if (auto r = v->pc->set_remote_offer(offer); !r) return std::unexpected(r.error());
  for (const char* label : {"pointer", "actions"}) {
    auto ch = v->pc->create_data_channel(label, *delivery_settings_for(label));
    if (!ch) return std::unexpected(ch.error());
    watch_channel(label, *ch);
    v->channels.push_back(*ch);
  }
  auto video = v->pc->add_track(TrackSpec{"myrtlewave-link", "myrtlewave-link-1-5", "camera", CodecKind::Video,
                                          h264_codec_parameters("42e01f"), 0x1234567});
  if (!video) return std::unexpected(video.error());
  v->video = *video;
  v->video->set_key_feedback_handler([raw](std::size_t n) {
    ++report.key_requests;
    report.add(fmt::format("keyframe feedback ({} packets)", n));
    raw->want_key = true;
  });
  if (offer_has_audio(offer)) {
    auto audio = v->pc->add_track(TrackSpec{"myrtlewave-link", "myrtlewave-link-sound-1-6", "sound",
                                            CodecKind::Audio, opus_codec_parameters(), 0x7654321});
    if (!audio) return std::unexpected(audio.error());
    v->audio = *audio;
  }
  if (auto r = v->pc->answer(); !r) return std::unexpected(r.error());
  // No trickle: the answer carries every candidate, so wait for gathering to complete.
  const auto deadline = std::chrono::steady_clock::now() + 5s;
  while (!v->gathered) {
    if (std::chrono::steady_clock::now() > deadline) return std::unexpected(std::string("ICE gathering did not finish in 5 s"));
    std::this_thread::sleep_for(10ms);
  }
  auto sdp = v->pc->local_description();
  if (!sdp) return std::unexpected(std::string("no local description after gathering"));
  auto codecs = v->pc->sender_codecs(*v->video);
  if (codecs && !codecs->empty()) report.add(fmt::format("video pt={} {}", codecs->front().payload_type, codecs->front().mime_type));
  report.add("answer:\n" + *sdp);
  v->video_thread = std::thread(stream_video, raw);
  if (v->audio) v->audio_thread = std::thread(stream_audio, raw);
  std::shared_ptr<Viewer> old;
  {
    std::lock_guard lock(viewer_mutex);
    old = std::exchange(current, v);
  }
  return *sdp;
}

std::string page_path;

std::string respond(int code, std::string_view type, std::string_view body) {
  return fmt::format("HTTP/1.1 {} X\r\nContent-Type: {}\r\nContent-Length: {}\r\nCache-Control: no-store\r\nConnection: close\r\n\r\n{}",
                     code, type, body.size(), body);
}

void serve(int fd) {
  std::string req;
  char buf[65536];
  std::size_t body_at = std::string::npos, length = 0;
  for (;;) {
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.append(buf, static_cast<std::size_t>(n));
    if (body_at == std::string::npos && (body_at = req.find("\r\n\r\n")) != std::string::npos) {
      body_at += 4;
      const auto cl = req.find("Content-Length: ");
      if (cl != std::string::npos && cl < body_at) length = std::stoul(req.substr(cl + 16));
    }
    if (body_at != std::string::npos && req.size() >= body_at + length) break;
  }
  std::string out;
  if (req.starts_with("GET / ")) {
    std::ifstream f(page_path);
    std::stringstream ss;
    ss << f.rdbuf();
    out = respond(200, "text/html; charset=utf-8", ss.str());
  } else if (req.starts_with("POST /offer ") && body_at != std::string::npos) {
    auto answer = answer_offer(req.substr(body_at, length));
    out = answer ? respond(200, "application/sdp", *answer) : respond(500, "text/plain", answer.error());
  } else if (req.starts_with("GET /report ")) {
    out = respond(200, "application/json",
                  fmt::format(R"({{"keyRequests":{},"framesSent":{},"audioSent":{}}})", report.key_requests.load(),
                              report.frames_sent.load(), report.audio_sent.load()));
  } else {
    out = respond(404, "text/plain", "not found");
  }
  ::send(fd, out.data(), out.size(), MSG_NOSIGNAL);
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: webrtc-spike PAGE.html [PORT]\n";
    return 2;
  }
  page_path = argv[1];
  const int lfd = ::socket(AF_INET, SOCK_STREAM, 0);
  int one = 1;
  ::setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(argc > 2 ? std::atoi(argv[2]) : 0));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(lfd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(lfd, 8) != 0) {
    std::perror("bind");
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(lfd, reinterpret_cast<sockaddr*>(&addr), &len);
  std::cout << "listening " << ntohs(addr.sin_port) << std::endl;
  for (;;) {
    const int fd = ::accept(lfd, nullptr, nullptr);
    if (fd < 0) continue;
    std::thread(serve, fd).detach();
  }
}
