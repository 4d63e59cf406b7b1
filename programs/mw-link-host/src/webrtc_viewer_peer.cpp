// A viewer's connection for the room: the stack-side steps of answering one offer.
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <mutex>

#include "mw/base/log_text.hpp"
#include "mw/link/sdp_checks.hpp"
#include "mw/link/webrtc_session.hpp"

namespace mw::link {

namespace asio = boost::asio;

std::string candidate_summary(std::string_view sdp) {
  auto count = [&](std::string_view kind) {
    const std::string needle = fmt::format(" typ {}", kind);
    std::size_t n = 0;
    for (auto pos = sdp.find(needle); pos != std::string_view::npos; pos = sdp.find(needle, pos + 1)) ++n;
    return n;
  };
  return fmt::format("host={} srflx={} prflx={} relay={}", count("host"), count("srflx"), count("prflx"),
                     count("relay"));
}

namespace {

// The room's view of one of our data channels.
class ChannelAdapter final : public DataChannel {
 public:
  explicit ChannelAdapter(std::shared_ptr<RtcDataChannel> channel) : channel_(std::move(channel)) {}
  std::string label() const override { return channel_->label(); }
  std::optional<bool> ordered() const override { return channel_->ordered(); }
  std::optional<std::optional<std::uint16_t>> max_retransmits() const override {
    std::optional<std::optional<std::uint16_t>> out;
    out.emplace();  // a negative value means no limit
    if (const int n = channel_->max_retransmits(); n >= 0)
      *out = static_cast<std::uint16_t>(std::min(n, 0xFFFF));
    return out;
  }
  asio::awaitable<std::expected<void, std::string>> send_text(std::string text) override {
    co_return channel_->send_text(text);
  }

 private:
  std::shared_ptr<RtcDataChannel> channel_;
};

asio::awaitable<void> sleep_for(std::chrono::milliseconds d) {
  asio::steady_timer timer(co_await asio::this_coro::executor, d);
  co_await timer.async_wait(asio::use_awaitable);
}

class WebRtcViewerPeer final : public ViewerPeer, public std::enable_shared_from_this<WebRtcViewerPeer> {
 public:
  WebRtcViewerPeer(Console& console, GatheringTimings timings, PeerSetup setup, PeerCallbacks callbacks)
      : console_(console), timings_(timings), setup_(std::move(setup)),
        callbacks_(std::make_shared<PeerCallbacks>(std::move(callbacks))) {}

  ~WebRtcViewerPeer() override {
    if (pc_) pc_->close();
  }

  asio::awaitable<std::expected<PeerAnswer, HostError>> answer_offer(std::string offer_sdp) override {
    auto r = negotiate(std::move(offer_sdp));
    if (!r) co_return std::unexpected(r.error());
    auto gathered = co_await gather();
    if (!gathered) co_return std::unexpected(gathered.error());
    co_return check_answer(*gathered);
  }

  asio::awaitable<std::expected<void, std::string>> add_ice_candidate(const mw::json::Value&) override {
    // The page puts every candidate into its offer and never sends any of its own.
    co_return std::unexpected(std::string("candidates arrive inside the offer only"));
  }

  asio::awaitable<std::expected<void, std::string>> write_video(const PacketList& packets) override {
    if (!video_) co_return std::unexpected(std::string("the video track is not bound yet"));
    Bytes wire;
    for (const auto& p : packets) {
      wire.clear();
      p.append_wire(wire);
      if (auto r = video_->write_rtp(wire); !r) co_return r;
    }
    co_return std::expected<void, std::string>{};
  }

  asio::awaitable<std::expected<void, std::string>> write_audio(const RtpPacket& packet) override {
    if (!audio_) co_return std::unexpected(std::string("the audio track is not binding"));
    co_return audio_->write_rtp(packet.wire());
  }

  asio::awaitable<void> close() override {
    if (pc_) pc_->close();
    co_return;
  }

 private:
  std::expected<void, HostError> negotiate(std::string offer) {
    if (auto parsed = parse_session_description(offer); !parsed)
      return std::unexpected(HostError("offer sdp could not be parsed", {parsed.error()}));
    auto engine = build_media_engine(setup_.profile_level_id);
    if (!engine) return std::unexpected(HostError(engine.error()));

    PeerConfig config;
    config.ice_servers = setup_.relay ? setup_.ice_servers : std::vector<TurnServer>{};
    for (const auto& a : setup_.ice_addrs) config.bind_addresses.push_back(a + ":0");

    StackEvents events;
    auto cb = callbacks_;
    auto gathered = gathered_;
    events.on_state = [cb](ConnectionState s) {
      if (auto state = peer_state_of(s); state && cb->on_state) cb->on_state(*state);
    };
    events.on_gathering = [gathered](GatheringState s) {
      if (s == GatheringState::Complete) gathered->store(true);
    };
    events.on_channel = [cb](std::shared_ptr<RtcDataChannel> channel) { watch(cb, std::move(channel)); };
    auto pc = PeerConnection::create(std::move(config), *engine, std::move(events));
    if (!pc) return std::unexpected(HostError(pc.error()));
    pc_ = *pc;

    const std::uint32_t video_ssrc = random_u32();
    offer_has_audio_ = offer_has_audio(offer);
    const std::uint32_t audio_ssrc = random_u32();
    if (auto r = pc_->set_remote_offer(offer); !r) return std::unexpected(HostError(r.error()));
    for (std::string_view label : {"pointer", "actions"}) {
      auto settings = delivery_settings_for(label);
      if (!settings) return std::unexpected(HostError(settings.error()));
      auto channel = pc_->create_data_channel(label, *settings);
      if (!channel) return std::unexpected(HostError(channel.error()));
      watch(callbacks_, *channel);
      channels_.push_back(*channel);
    }
    TrackSpec video_spec{
        "myrtlewave-link", fmt::format("myrtlewave-link-{}-{}", setup_.viewer, video_ssrc), "camera",
        CodecKind::Video, h264_codec_parameters(setup_.profile_level_id), video_ssrc, {}};
    // The page shows a live desktop: asked to, the browser renders each picture when it is
    // decoded rather than holding it for a smoothing delay.
    if (auto id = find_header_extension_id(offer, "video", kPlayoutDelayUri))
      video_spec.header_extensions.emplace_back(*id, std::string(kPlayoutDelayUri));
    auto video = pc_->add_track(video_spec);
    if (!video) return std::unexpected(HostError(video.error()));
    video_ = *video;
    video_->set_key_feedback_handler([cb](std::size_t packets) {
      if (cb->on_keyframe_feedback) cb->on_keyframe_feedback(packets);
    });
    if (offer_has_audio_) {
      auto audio = pc_->add_track(TrackSpec{
          "myrtlewave-link", fmt::format("myrtlewave-link-sound-{}-{}", setup_.viewer, audio_ssrc), "sound",
          CodecKind::Audio, opus_codec_parameters(), audio_ssrc});
      if (!audio) return std::unexpected(HostError(audio.error()));
      audio_ = *audio;
    }
    if (auto r = pc_->answer(); !r) return std::unexpected(HostError(r.error()));
    return {};
  }

  // Channel events go to the room with one adapter per channel, so it can compare them.
  static void watch(const std::shared_ptr<PeerCallbacks>& cb, std::shared_ptr<RtcDataChannel> channel) {
    auto adapter = std::make_shared<ChannelAdapter>(channel);
    std::weak_ptr<ChannelAdapter> weak = adapter;
    // The adapter lives as long as the channel's handlers, which the channel itself holds.
    channel->set_handlers(
        [cb, adapter] {
          if (cb->on_channel_open) cb->on_channel_open(adapter);
        },
        [cb, weak](std::string bytes) {
          if (auto a = weak.lock(); a && cb->on_channel_message) cb->on_channel_message(a, std::move(bytes));
        },
        [cb, weak] {
          if (auto a = weak.lock(); a && cb->on_channel_closed) cb->on_channel_closed(a);
        },
        [cb, weak] {
          if (auto a = weak.lock(); a && cb->on_channel_error) cb->on_channel_error(a);
        });
  }

  asio::awaitable<std::expected<std::string, HostError>> gather() {
    using Clock = std::chrono::steady_clock;
    const auto start = Clock::now();
    if (!setup_.relay) {
      while (!gathered_->load()) {
        if (Clock::now() - start >= timings_.direct_limit)
          co_return std::unexpected(HostError(fmt::format(
              "ICE gathering did not finish in {} s",
              std::chrono::duration_cast<std::chrono::seconds>(timings_.direct_limit).count())));
        co_await sleep_for(std::min(timings_.poll, std::chrono::milliseconds(10)));
      }
    } else {
      std::optional<Clock::time_point> first_srflx;
      for (;;) {
        if (auto sdp = pc_->local_description()) {
          if (sdp->find(" typ relay") != std::string::npos) break;
          if (!first_srflx && sdp->find(" typ srflx") != std::string::npos) first_srflx = Clock::now();
        }
        const auto now = Clock::now();
        if (now - start < timings_.relay_limit && (!first_srflx || now - *first_srflx < timings_.srflx_grace)) {
          co_await sleep_for(timings_.poll);
          continue;
        }
        const double seconds = std::chrono::duration<double>(now - start).count();
        console_.err(fmt::format("[turn] viewer={} answering after {:.1f} s with what gathering had",
                                 setup_.viewer, seconds));
        break;
      }
    }
    auto sdp = pc_->local_description();
    if (!sdp) co_return std::unexpected(HostError("no local description after gathering"));
    if (setup_.relay)
      console_.out(fmt::format("[turn] viewer={} answer candidates: {}", setup_.viewer, candidate_summary(*sdp)));
    co_return *sdp;
  }

  std::expected<PeerAnswer, HostError> check_answer(const std::string& answer) {
    if (auto r = check_answer_codecs(answer); !r) return std::unexpected(HostError(r.error()));
    if (!answer_sends_video(answer))
      return std::unexpected(HostError("the answer does not send video; the page would stay black"));
    if (!sdp_has_data_channel(answer))
      console_.err(fmt::format("[input] viewer={} answer carries no `m=application`/`webrtc-datachannel` — the "
                               "page's channels will never open, so nothing it sends can arrive",
                               setup_.viewer));
    PeerAnswer out;
    out.sdp = answer;
    out.video_ssrc = video_->spec().ssrc;
    auto video = pc_->sender_codecs(*video_);
    if (!video) return std::unexpected(HostError(video.error()));
    if (video->empty()) return std::unexpected(HostError("the sender has no negotiated codec"));
    out.video_payload_type = video->front().payload_type;
    // Sent only when the answer names it: a browser ignores an extension id it did not agree to,
    // or reads it as another extension.
    if (auto id = find_header_extension_id(answer, "video", kPlayoutDelayUri)) out.playout_delay_id = *id;
    if (audio_) {
      auto audio = pc_->sender_codecs(*audio_);
      if (!audio) return std::unexpected(HostError(audio.error()));
      if (audio->empty()) return std::unexpected(HostError("the audio sender has no negotiated codec"));
      std::string mime = audio->front().mime_type;
      std::string low = mime;
      for (auto& c : low) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      if (low != "audio/opus")
        return std::unexpected(HostError(fmt::format("the answer negotiated {} for audio, not opus", mime)));
      out.has_audio = true;
      out.audio_ssrc = audio_->spec().ssrc;
      out.audio_payload_type = audio->front().payload_type;
    }
    if (!offer_has_audio_)
      console_.out(fmt::format("[audio] viewer={} offer has no m=audio; no sound for this page", setup_.viewer));
    else if (answer_sends_audio(answer))
      console_.out(fmt::format("[audio] viewer={} sound negotiated: pt={} ssrc={}", setup_.viewer,
                               out.audio_payload_type, out.audio_ssrc));
    else
      console_.err(fmt::format("[audio] viewer={} the answer does not send audio; this page will be silent",
                               setup_.viewer));
    return out;
  }

  Console& console_;
  GatheringTimings timings_;
  PeerSetup setup_;
  std::shared_ptr<PeerCallbacks> callbacks_;
  std::shared_ptr<std::atomic<bool>> gathered_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<PeerConnection> pc_;
  std::vector<std::shared_ptr<RtcDataChannel>> channels_;
  std::shared_ptr<MediaTrack> video_, audio_;
  bool offer_has_audio_ = false;
};

}  // namespace

std::expected<std::shared_ptr<ViewerPeer>, HostError> WebRtcPeerFactory::create(const PeerSetup& setup,
                                                                                PeerCallbacks callbacks) {
  return std::make_shared<WebRtcViewerPeer>(console_, timings_, setup, std::move(callbacks));
}

}  // namespace mw::link
