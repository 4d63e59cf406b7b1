// The peer connection on GStreamer's webrtcbin. GStreamer types stay in this file.
#include "mw/link/webrtc_session.hpp"

#include <fmt/format.h>
#include <gst/app/gstappsrc.h>
#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <algorithm>
#include <cctype>
#include <mutex>

namespace mw::link {

namespace {

std::string_view trim_left(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

void ensure_gst() {
  static std::once_flag once;
  std::call_once(once, [] { gst_init(nullptr, nullptr); });
}

// Waits for a promise and gives its reply, or the error it carries.
std::expected<const GstStructure*, std::string> wait_reply(GstPromise* promise) {
  const GstPromiseResult result = gst_promise_wait(promise);
  if (result != GST_PROMISE_RESULT_REPLIED) return std::unexpected(std::string("the stack gave no reply"));
  const GstStructure* reply = gst_promise_get_reply(promise);
  if (reply && gst_structure_has_field(reply, "error")) {
    GError* error = nullptr;
    gst_structure_get(reply, "error", G_TYPE_ERROR, &error, nullptr);
    std::string text = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return std::unexpected(text);
  }
  return reply;
}

std::string sdp_text(const GstWebRTCSessionDescription* desc) {
  if (!desc || !desc->sdp) return {};
  gchar* text = gst_sdp_message_as_text(desc->sdp);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

struct Fmt {
  std::uint8_t pt;
  std::string name;  // as the rtpmap writes it
  std::uint32_t clock;
  std::string fmtp;
};

std::vector<Fmt> media_formats(const GstSDPMedia* media) {
  std::vector<Fmt> out;
  for (guint i = 0; i < gst_sdp_media_formats_len(media); ++i) {
    const int pt = std::atoi(gst_sdp_media_get_format(media, i));
    if (pt < 0 || pt > 127) continue;
    Fmt f{static_cast<std::uint8_t>(pt), {}, 0, {}};
    for (guint a = 0; a < gst_sdp_media_attributes_len(media); ++a) {
      const GstSDPAttribute* attr = gst_sdp_media_get_attribute(media, a);
      if (!attr->value) continue;
      std::string_view v = attr->value;
      const auto sp = v.find(' ');
      if (sp == std::string_view::npos || std::atoi(std::string(v.substr(0, sp)).c_str()) != pt ||
          v.substr(0, sp) != std::to_string(pt))
        continue;
      const std::string_view rest = v.substr(sp + 1);
      if (std::string_view(attr->key) == "rtpmap") {
        const auto slash = rest.find('/');
        f.name = std::string(rest.substr(0, slash));
        if (slash != std::string_view::npos) f.clock = std::atoi(std::string(rest.substr(slash + 1)).c_str());
      } else if (std::string_view(attr->key) == "fmtp") {
        f.fmtp = std::string(rest);
      }
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string fmtp_value(std::string_view fmtp, std::string_view key) {
  std::string l = lower(fmtp);
  const std::string needle = std::string(key) + "=";
  std::size_t pos = 0;
  while ((pos = l.find(needle, pos)) != std::string::npos) {
    if (pos == 0 || l[pos - 1] == ';' || l[pos - 1] == ' ') {
      const auto start = pos + needle.size();
      const auto end = l.find(';', start);
      return l.substr(start, end == std::string::npos ? std::string::npos : end - start);
    }
    pos += needle.size();
  }
  return {};
}

// The offer's payload type for our codec. For H.264 only packetization mode 1 will do; among
// those, one of our own profile is preferred, so the browser decodes what we actually send.
std::optional<std::uint8_t> offer_payload_type(const GstSDPMessage* offer, const TrackSpec& spec) {
  const char* kind = spec.kind == CodecKind::Video ? "video" : "audio";
  const std::string want = lower(spec.codec.mime_type.substr(spec.codec.mime_type.find('/') + 1));
  const std::string our_profile =
      lower(fmtp_value(spec.codec.fmtp_line, "profile-level-id")).substr(0, 4);
  for (guint m = 0; m < gst_sdp_message_medias_len(offer); ++m) {
    const GstSDPMedia* media = gst_sdp_message_get_media(offer, m);
    if (std::string_view(gst_sdp_media_get_media(media)) != kind) continue;
    std::optional<std::uint8_t> first;
    for (const auto& f : media_formats(media)) {
      if (lower(f.name) != want || f.clock != spec.codec.clock_rate) continue;
      if (spec.kind == CodecKind::Video) {
        if (fmtp_value(f.fmtp, "packetization-mode") != "1") continue;
        if (!our_profile.empty() && fmtp_value(f.fmtp, "profile-level-id").substr(0, 4) == our_profile)
          return f.pt;
      } else {
        return f.pt;
      }
      if (!first) first = f.pt;
    }
    if (first) return first;
  }
  return std::nullopt;
}

GstCaps* track_caps(const TrackSpec& spec, std::uint8_t pt) {
  const std::string name = spec.codec.mime_type.substr(spec.codec.mime_type.find('/') + 1);
  GstCaps* caps = gst_caps_new_simple(
      "application/x-rtp", "media", G_TYPE_STRING, spec.kind == CodecKind::Video ? "video" : "audio",
      "encoding-name", G_TYPE_STRING, lower(name) == "opus" ? "OPUS" : name.c_str(), "payload",
      G_TYPE_INT, static_cast<int>(pt), "clock-rate", G_TYPE_INT,
      static_cast<int>(spec.codec.clock_rate), "ssrc", G_TYPE_UINT, spec.ssrc, nullptr);
  GstStructure* s = gst_caps_get_structure(caps, 0);
  if (spec.codec.channels)
    gst_structure_set(s, "encoding-params", G_TYPE_STRING,
                      std::to_string(spec.codec.channels).c_str(), nullptr);
  // The fmtp line becomes caps fields, which webrtcbin writes into the answer's a=fmtp.
  std::string_view fmtp = spec.codec.fmtp_line;
  while (!fmtp.empty()) {
    const auto semi = fmtp.find(';');
    const std::string_view item = fmtp.substr(0, semi);
    const auto eq = item.find('=');
    if (eq != std::string_view::npos)
      gst_structure_set(s, std::string(item.substr(0, eq)).c_str(), G_TYPE_STRING,
                        std::string(item.substr(eq + 1)).c_str(), nullptr);
    if (semi == std::string_view::npos) break;
    fmtp.remove_prefix(semi + 1);
  }
  for (const auto& [id, uri] : spec.header_extensions)
    gst_structure_set(s, fmt::format("extmap-{}", id).c_str(), G_TYPE_STRING, uri.c_str(), nullptr);
  for (const auto& fb : spec.codec.rtcp_feedback)
    gst_structure_set(s, fmt::format("rtcp-fb-{}-{}", fb.type, fb.parameter).c_str(), G_TYPE_BOOLEAN,
                      TRUE, nullptr);
  return caps;
}

// "turn:host:port?transport=udp" with its user and password, as webrtcbin's URI form.
std::optional<std::string> turn_uri(std::string_view url, const TurnServer& server) {
  std::string_view scheme;
  if (url.starts_with("turn:")) scheme = "turn";
  else if (url.starts_with("turns:")) scheme = "turns";
  else return std::nullopt;
  std::string_view rest = url.substr(scheme.size() + 1);
  while (rest.starts_with("/")) rest.remove_prefix(1);
  gchar* user = g_uri_escape_string(server.username.c_str(), nullptr, FALSE);
  gchar* pass = g_uri_escape_string(server.credential.c_str(), nullptr, FALSE);
  std::string out = fmt::format("{}://{}:{}@{}", scheme, user, pass, rest);
  g_free(user);
  g_free(pass);
  return out;
}

}  // namespace

bool offer_has_audio(std::string_view sdp) {
  while (!sdp.empty()) {
    const auto nl = sdp.find('\n');
    if (trim_left(sdp.substr(0, nl)).starts_with("m=audio")) return true;
    if (nl == std::string_view::npos) break;
    sdp.remove_prefix(nl + 1);
  }
  return false;
}

std::optional<PeerState> peer_state_of(ConnectionState state) {
  switch (state) {
    case ConnectionState::New: return PeerState::New;
    case ConnectionState::Connecting: return PeerState::Connecting;
    case ConnectionState::Connected: return PeerState::Connected;
    case ConnectionState::Disconnected: return PeerState::Disconnected;
    case ConnectionState::Failed: return PeerState::Failed;
    case ConnectionState::Closed: return PeerState::Closed;
    case ConnectionState::Unspecified: break;
  }
  return std::nullopt;
}

std::expected<DeliverySettings, std::string> delivery_settings_for(std::string_view label) {
  if (label == "pointer") return DeliverySettings{false, 0};
  if (label == "actions") return DeliverySettings{true, 3};
  return std::unexpected(fmt::format("no delivery guarantees for channel {}", label));
}

std::expected<void, std::string> parse_session_description(std::string_view sdp) {
  ensure_gst();
  GstSDPMessage* msg = nullptr;
  gst_sdp_message_new(&msg);
  const GstSDPResult r =
      gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(), msg);
  // GStreamer's parser forgives almost anything; a description without any media line is
  // still nothing a browser would send.
  const bool ok = r == GST_SDP_OK && gst_sdp_message_medias_len(msg) > 0 &&
                  std::string_view(sdp).starts_with("v=");
  gst_sdp_message_free(msg);
  if (!ok) return std::unexpected(std::string("not a session description with media"));
  return {};
}

// ---- data channels -----------------------------------------------------------------------------

struct RtcDataChannel::Impl {
  GstWebRTCDataChannel* channel = nullptr;
  std::mutex mutex;
  std::function<void()> on_open;
  std::function<void(std::string)> on_message;
  std::function<void()> on_close;
  std::function<void()> on_error;
  bool opened = false;
  bool closed = false;

  static void opened_cb(GstWebRTCDataChannel*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::function<void()> f;
    {
      std::lock_guard lock(self->mutex);
      // A channel the page opened can already be open when it is handed to us, and
      // webrtcbin still signals the opening afterwards: report it once.
      if (self->opened) return;
      self->opened = true;
      f = self->on_open;
    }
    if (f) f();
  }
  static void closed_cb(GstWebRTCDataChannel*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::function<void()> f;
    {
      std::lock_guard lock(self->mutex);
      if (self->closed) return;
      self->closed = true;
      f = self->on_close;
    }
    if (f) f();
  }
  static void error_cb(GstWebRTCDataChannel*, GError*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::function<void()> f;
    {
      std::lock_guard lock(self->mutex);
      f = self->on_error;
    }
    if (f) f();
  }
  static void string_cb(GstWebRTCDataChannel*, gchar* text, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::function<void(std::string)> f;
    {
      std::lock_guard lock(self->mutex);
      f = self->on_message;
    }
    if (f) f(text ? std::string(text) : std::string());
  }
  static void data_cb(GstWebRTCDataChannel*, GBytes* bytes, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    std::function<void(std::string)> f;
    {
      std::lock_guard lock(self->mutex);
      f = self->on_message;
    }
    gsize size = 0;
    const auto* p = bytes ? static_cast<const char*>(g_bytes_get_data(bytes, &size)) : nullptr;
    if (f) f(p ? std::string(p, size) : std::string());
  }
};

namespace {
std::shared_ptr<RtcDataChannel> wrap_channel(GstWebRTCDataChannel* channel) {
  auto impl = std::make_unique<RtcDataChannel::Impl>();
  impl->channel = GST_WEBRTC_DATA_CHANNEL(gst_object_ref(channel));
  g_signal_connect(channel, "on-open", G_CALLBACK(RtcDataChannel::Impl::opened_cb), impl.get());
  g_signal_connect(channel, "on-close", G_CALLBACK(RtcDataChannel::Impl::closed_cb), impl.get());
  g_signal_connect(channel, "on-error", G_CALLBACK(RtcDataChannel::Impl::error_cb), impl.get());
  g_signal_connect(channel, "on-message-string", G_CALLBACK(RtcDataChannel::Impl::string_cb), impl.get());
  g_signal_connect(channel, "on-message-data", G_CALLBACK(RtcDataChannel::Impl::data_cb), impl.get());
  // Read after connecting, so an opening between the two is not lost.
  GstWebRTCDataChannelState state{};
  g_object_get(channel, "ready-state", &state, nullptr);
  {
    std::lock_guard lock(impl->mutex);
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_OPEN) impl->opened = true;
    if (state == GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED) impl->closed = true;
  }
  return std::make_shared<RtcDataChannel>(std::move(impl));
}
}  // namespace

RtcDataChannel::RtcDataChannel(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
RtcDataChannel::~RtcDataChannel() {
  g_signal_handlers_disconnect_by_data(impl_->channel, impl_.get());
  gst_object_unref(impl_->channel);
}

std::string RtcDataChannel::label() const {
  gchar* label = nullptr;
  g_object_get(impl_->channel, "label", &label, nullptr);
  std::string out = label ? label : "";
  g_free(label);
  return out;
}
bool RtcDataChannel::ordered() const {
  gboolean v = FALSE;
  g_object_get(impl_->channel, "ordered", &v, nullptr);
  return v;
}
int RtcDataChannel::max_retransmits() const {
  int v = -1;
  g_object_get(impl_->channel, "max-retransmits", &v, nullptr);
  return v;
}
RtcDataChannel::State RtcDataChannel::state() const {
  GstWebRTCDataChannelState state{};
  g_object_get(impl_->channel, "ready-state", &state, nullptr);
  switch (state) {
    case GST_WEBRTC_DATA_CHANNEL_STATE_OPEN: return State::Open;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSING: return State::Closing;
    case GST_WEBRTC_DATA_CHANNEL_STATE_CLOSED: return State::Closed;
    default: return State::Connecting;
  }
}

std::expected<void, std::string> RtcDataChannel::send_text(std::string_view text) {
  GError* error = nullptr;
  const std::string copy(text);
  if (!gst_webrtc_data_channel_send_string_full(impl_->channel, copy.c_str(), &error)) {
    std::string message = error ? error->message : "the channel refused the message";
    if (error) g_error_free(error);
    return std::unexpected(message);
  }
  return {};
}

void RtcDataChannel::set_handlers(std::function<void()> on_open,
                               std::function<void(std::string)> on_message,
                               std::function<void()> on_close, std::function<void()> on_error) {
  bool run_open = false, run_close = false;
  {
    std::lock_guard lock(impl_->mutex);
    impl_->on_open = std::move(on_open);
    impl_->on_message = std::move(on_message);
    impl_->on_close = std::move(on_close);
    impl_->on_error = std::move(on_error);
    run_open = impl_->opened && impl_->on_open;
    run_close = impl_->closed && impl_->on_close;
  }
  if (run_open) impl_->on_open();
  if (run_close) impl_->on_close();
}

// ---- tracks ------------------------------------------------------------------------------------

struct MediaTrack::Impl {
  TrackSpec spec;
  std::uint8_t pt = 0;
  GstElement* appsrc = nullptr;
  GstWebRTCRTPTransceiver* transceiver = nullptr;
  std::mutex mutex;
  std::function<void(std::size_t)> on_key;

  // webrtcbin's RTP session turns a browser's PLI or FIR into this upstream event.
  static GstPadProbeReturn upstream_probe(GstPad*, GstPadProbeInfo* info, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstEvent* event = GST_PAD_PROBE_INFO_EVENT(info);
    if (event && GST_EVENT_TYPE(event) == GST_EVENT_CUSTOM_UPSTREAM) {
      const GstStructure* s = gst_event_get_structure(event);
      if (s && gst_structure_has_name(s, "GstForceKeyUnit")) {
        std::function<void(std::size_t)> f;
        {
          std::lock_guard lock(self->mutex);
          f = self->on_key;
        }
        if (f) f(1);
      }
    }
    return GST_PAD_PROBE_OK;
  }
};

MediaTrack::MediaTrack(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
MediaTrack::~MediaTrack() {
  if (impl_->transceiver) gst_object_unref(impl_->transceiver);
  if (impl_->appsrc) gst_object_unref(impl_->appsrc);
}
const TrackSpec& MediaTrack::spec() const { return impl_->spec; }
std::uint8_t MediaTrack::payload_type() const { return impl_->pt; }

std::expected<void, std::string> MediaTrack::write_rtp(std::span<const std::uint8_t> packet) {
  GstBuffer* buffer = gst_buffer_new_memdup(packet.data(), packet.size());
  const GstFlowReturn r = gst_app_src_push_buffer(GST_APP_SRC(impl_->appsrc), buffer);
  if (r != GST_FLOW_OK) return std::unexpected(fmt::format("track write: {}", gst_flow_get_name(r)));
  return {};
}

void MediaTrack::set_key_feedback_handler(std::function<void(std::size_t)> handler) {
  std::lock_guard lock(impl_->mutex);
  impl_->on_key = std::move(handler);
}

// ---- peer connection ---------------------------------------------------------------------------

struct PeerConnection::Impl {
  GstElement* pipeline = nullptr;
  GstElement* webrtc = nullptr;
  StackEvents events;
  MediaEngine engine;
  GstSDPMessage* offer = nullptr;  // owned copy
  std::vector<std::shared_ptr<MediaTrack>> tracks;
  std::mutex mutex;
  bool closed = false;

  static void state_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstWebRTCPeerConnectionState state{};
    g_object_get(webrtc, "connection-state", &state, nullptr);
    ConnectionState s = ConnectionState::Unspecified;
    switch (state) {
      case GST_WEBRTC_PEER_CONNECTION_STATE_NEW: s = ConnectionState::New; break;
      case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTING: s = ConnectionState::Connecting; break;
      case GST_WEBRTC_PEER_CONNECTION_STATE_CONNECTED: s = ConnectionState::Connected; break;
      case GST_WEBRTC_PEER_CONNECTION_STATE_DISCONNECTED: s = ConnectionState::Disconnected; break;
      case GST_WEBRTC_PEER_CONNECTION_STATE_FAILED: s = ConnectionState::Failed; break;
      case GST_WEBRTC_PEER_CONNECTION_STATE_CLOSED: s = ConnectionState::Closed; break;
    }
    if (self->events.on_state) self->events.on_state(s);
  }
  static void gathering_cb(GstElement* webrtc, GParamSpec*, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    GstWebRTCICEGatheringState state{};
    g_object_get(webrtc, "ice-gathering-state", &state, nullptr);
    GatheringState s = state == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE ? GatheringState::Complete
                       : state == GST_WEBRTC_ICE_GATHERING_STATE_GATHERING ? GatheringState::Gathering
                                                                           : GatheringState::New;
    if (self->events.on_gathering) self->events.on_gathering(s);
  }
  static void data_channel_cb(GstElement*, GstWebRTCDataChannel* channel, gpointer data) {
    auto* self = static_cast<Impl*>(data);
    if (self->events.on_channel) self->events.on_channel(wrap_channel(channel));
  }
};

PeerConnection::PeerConnection(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PeerConnection::~PeerConnection() {
  close();
  impl_->tracks.clear();
  if (impl_->offer) gst_sdp_message_free(impl_->offer);
  gst_object_unref(impl_->webrtc);
  gst_object_unref(impl_->pipeline);
}

std::expected<std::shared_ptr<PeerConnection>, std::string> PeerConnection::create(
    PeerConfig config, MediaEngine engine, StackEvents events) {
  ensure_gst();
  auto impl = std::make_unique<Impl>();
  impl->engine = std::move(engine);
  impl->events = std::move(events);
  impl->pipeline = gst_pipeline_new(nullptr);
  impl->webrtc = gst_element_factory_make("webrtcbin", nullptr);
  if (!impl->pipeline || !impl->webrtc)
    return std::unexpected(std::string("the webrtcbin element is not installed"));
  gst_object_ref_sink(impl->pipeline);
  gst_object_ref(impl->webrtc);
  gst_bin_add(GST_BIN(impl->pipeline), impl->webrtc);
  g_object_set(impl->webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);

  GstWebRTCICE* ice = nullptr;
  g_object_get(impl->webrtc, "ice-agent", &ice, nullptr);
  if (ice) {
    // No ICE over TCP: browsers rarely offer it and it only adds candidates to try.
    g_object_set(ice, "ice-tcp", FALSE, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    for (const auto& a : config.bind_addresses) {
      std::string host = a;
      if (const auto colon = host.rfind(':'); colon != std::string::npos && host.find(':') == colon)
        host.resize(colon);
      else if (host.starts_with("[") && host.find("]:") != std::string::npos)
        host = host.substr(1, host.find("]:") - 1);
      NiceAddress addr;
      nice_address_init(&addr);
      if (!agent || !nice_address_set_from_string(&addr, host.c_str()) ||
          !nice_agent_add_local_address(agent, &addr)) {
        if (agent) g_object_unref(agent);
        gst_object_unref(ice);
        return std::unexpected(fmt::format("cannot bind ICE to {}", a));
      }
    }
    if (agent) g_object_unref(agent);
    gst_object_unref(ice);
  }
  for (const auto& server : config.ice_servers) {
    for (const auto& url : server.urls) {
      if (auto uri = turn_uri(url, server)) {
        gboolean ok = FALSE;
        g_signal_emit_by_name(impl->webrtc, "add-turn-server", uri->c_str(), &ok);
      } else if (url.starts_with("stun:")) {
        const std::string uri = "stun://" + url.substr(5);
        g_object_set(impl->webrtc, "stun-server", uri.c_str(), nullptr);
      }
    }
  }

  g_signal_connect(impl->webrtc, "notify::connection-state", G_CALLBACK(Impl::state_cb), impl.get());
  g_signal_connect(impl->webrtc, "notify::ice-gathering-state", G_CALLBACK(Impl::gathering_cb),
                   impl.get());
  g_signal_connect(impl->webrtc, "on-data-channel", G_CALLBACK(Impl::data_channel_cb), impl.get());

  if (gst_element_set_state(impl->pipeline, GST_STATE_PLAYING) == GST_STATE_CHANGE_FAILURE)
    return std::unexpected(std::string("the WebRTC pipeline did not start"));
  return std::make_shared<PeerConnection>(std::move(impl));
}

std::expected<void, std::string> PeerConnection::set_remote_offer(std::string_view sdp) {
  GstSDPMessage* msg = nullptr;
  gst_sdp_message_new(&msg);
  if (gst_sdp_message_parse_buffer(reinterpret_cast<const guint8*>(sdp.data()), sdp.size(), msg) !=
      GST_SDP_OK) {
    gst_sdp_message_free(msg);
    return std::unexpected(std::string("offer sdp could not be parsed"));
  }
  GstSDPMessage* keep = nullptr;
  gst_sdp_message_copy(msg, &keep);
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->offer) gst_sdp_message_free(impl_->offer);
    impl_->offer = keep;
  }
  GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_OFFER, msg);
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "set-remote-description", desc, promise);
  auto reply = wait_reply(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(desc);
  if (!reply) return std::unexpected(reply.error());
  return {};
}

std::expected<std::shared_ptr<RtcDataChannel>, std::string> PeerConnection::create_data_channel(
    std::string_view label, const DeliverySettings& settings) {
  GstStructure* options = gst_structure_new("application/data-channel", "ordered", G_TYPE_BOOLEAN,
                                            settings.ordered, "protocol", G_TYPE_STRING, "", nullptr);
  if (settings.max_retransmits)
    gst_structure_set(options, "max-retransmits", G_TYPE_INT, *settings.max_retransmits, nullptr);
  GstWebRTCDataChannel* channel = nullptr;
  const std::string name(label);
  g_signal_emit_by_name(impl_->webrtc, "create-data-channel", name.c_str(), options, &channel);
  gst_structure_free(options);
  if (!channel) return std::unexpected(fmt::format("the data channel {} could not be created", label));
  auto wrapped = wrap_channel(channel);
  gst_object_unref(channel);
  return wrapped;
}

std::expected<std::shared_ptr<MediaTrack>, std::string> PeerConnection::add_track(const TrackSpec& spec) {
  std::optional<std::uint8_t> pt;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->offer) return std::unexpected(std::string("a track needs the remote offer first"));
    pt = offer_payload_type(impl_->offer, spec);
  }
  if (!pt)
    return std::unexpected(fmt::format("the offer has no {} we can send", spec.codec.mime_type));

  auto impl = std::make_unique<MediaTrack::Impl>();
  impl->spec = spec;
  impl->pt = *pt;
  GstCaps* caps = track_caps(spec, *pt);
  GstElement* src = gst_element_factory_make("appsrc", nullptr);
  if (!src) {
    gst_caps_unref(caps);
    return std::unexpected(std::string("the appsrc element is not installed"));
  }
  impl->appsrc = GST_ELEMENT(gst_object_ref(src));
  // Live and stamped on arrival: the packets already carry their media timestamps.
  g_object_set(src, "caps", caps, "is-live", TRUE, "format", GST_FORMAT_TIME, "do-timestamp", TRUE,
               "max-bytes", static_cast<guint64>(4 << 20), "block", FALSE, nullptr);
  gst_bin_add(GST_BIN(impl_->pipeline), src);
  GstPad* sink = gst_element_request_pad_simple(impl_->webrtc, "sink_%u");
  GstPad* srcpad = gst_element_get_static_pad(src, "src");
  const bool linked = sink && gst_pad_link(srcpad, sink) == GST_PAD_LINK_OK;
  if (linked) {
    gst_pad_add_probe(srcpad, GST_PAD_PROBE_TYPE_EVENT_UPSTREAM, MediaTrack::Impl::upstream_probe,
                      impl.get(), nullptr);
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_object_get(sink, "transceiver", &trans, nullptr);
    if (trans) {
      g_object_set(trans, "direction", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_SENDONLY,
                   "codec-preferences", caps, nullptr);
      impl->transceiver = trans;
    }
  }
  gst_object_unref(srcpad);
  if (sink) gst_object_unref(sink);
  gst_caps_unref(caps);
  if (!linked) return std::unexpected(std::string("the track could not be linked to the peer connection"));
  gst_element_sync_state_with_parent(src);
  auto track = std::make_shared<MediaTrack>(std::move(impl));
  impl_->tracks.push_back(track);
  return track;
}

std::expected<void, std::string> PeerConnection::answer() {
  GstPromise* promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "create-answer", nullptr, promise);
  auto reply = wait_reply(promise);
  GstWebRTCSessionDescription* answer = nullptr;
  if (reply && *reply) gst_structure_get(*reply, "answer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &answer, nullptr);
  gst_promise_unref(promise);
  if (!reply) return std::unexpected(reply.error());
  if (!answer) return std::unexpected(std::string("the stack made no answer"));
  promise = gst_promise_new();
  g_signal_emit_by_name(impl_->webrtc, "set-local-description", answer, promise);
  auto set = wait_reply(promise);
  gst_promise_unref(promise);
  gst_webrtc_session_description_free(answer);
  if (!set) return std::unexpected(set.error());
  return {};
}

std::optional<std::string> PeerConnection::local_description() const {
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(impl_->webrtc, "local-description", &desc, nullptr);
  if (!desc) return std::nullopt;
  std::string text = sdp_text(desc);
  gst_webrtc_session_description_free(desc);
  return text;
}

std::expected<std::vector<NegotiatedCodec>, std::string> PeerConnection::sender_codecs(
    const MediaTrack& track) const {
  GstWebRTCSessionDescription* desc = nullptr;
  g_object_get(impl_->webrtc, "local-description", &desc, nullptr);
  if (!desc) return std::unexpected(std::string("no local description"));
  guint mline = G_MAXUINT;
  if (track.impl_->transceiver) g_object_get(track.impl_->transceiver, "mlineindex", &mline, nullptr);
  std::vector<NegotiatedCodec> out;
  if (mline < gst_sdp_message_medias_len(desc->sdp)) {
    const GstSDPMedia* media = gst_sdp_message_get_media(desc->sdp, mline);
    const std::string kind = gst_sdp_media_get_media(media);
    for (const auto& f : media_formats(media))
      if (!f.name.empty()) out.push_back(NegotiatedCodec{f.pt, kind + "/" + f.name});
  }
  gst_webrtc_session_description_free(desc);
  return out;
}

void PeerConnection::close() {
  {
    std::lock_guard lock(impl_->mutex);
    if (impl_->closed) return;
    impl_->closed = true;
  }
  gst_element_set_state(impl_->pipeline, GST_STATE_NULL);
  g_signal_handlers_disconnect_by_data(impl_->webrtc, impl_.get());
}

}  // namespace mw::link
