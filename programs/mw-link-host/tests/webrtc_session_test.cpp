// Two webrtcbin peers on loopback: the host's viewer connection answers an offer made the way
// the viewer page makes it (recvonly video and audio, one channel of its own), then RTP and
// data-channel messages must flow both ways.
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gst/gst.h>
#include <gst/sdp/sdp.h>
#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
#include <nice/agent.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <thread>

#include "mw/link/rtp_h264.hpp"
#include "mw/link/webrtc_session.hpp"

namespace mw::link {
namespace {

using namespace std::chrono_literals;

template <typename F>
bool wait_until(F f, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!f()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// The browser's side, as the viewer page sets it up.
struct BrowserPeer {
  GstElement* pipeline = gst_pipeline_new(nullptr);
  GstElement* webrtc = gst_element_factory_make("webrtcbin", nullptr);
  std::atomic<int> video_buffers{0};
  std::mutex mutex;
  std::vector<std::string> messages;
  GstWebRTCDataChannel* bootstrap = nullptr;
  std::vector<GstWebRTCDataChannel*> host_channels;
  GstPad* video_sink_pad = nullptr;

  BrowserPeer() {
    gst_bin_add(GST_BIN(pipeline), webrtc);
    g_object_set(webrtc, "bundle-policy", GST_WEBRTC_BUNDLE_POLICY_MAX_BUNDLE, nullptr);
    GObject* ice = nullptr;
    g_object_get(webrtc, "ice-agent", &ice, nullptr);
    NiceAgent* agent = nullptr;
    g_object_get(ice, "agent", &agent, nullptr);
    NiceAddress addr;
    nice_address_init(&addr);
    nice_address_set_from_string(&addr, "127.0.0.1");
    nice_agent_add_local_address(agent, &addr);
    g_object_unref(agent);
    g_object_unref(ice);
    g_signal_connect(webrtc, "pad-added", G_CALLBACK(+[](GstElement*, GstPad* pad, gpointer d) {
                       static_cast<BrowserPeer*>(d)->on_pad(pad);
                     }), this);
    g_signal_connect(webrtc, "on-data-channel", G_CALLBACK(+[](GstElement*, GstWebRTCDataChannel* ch, gpointer d) {
                       auto* self = static_cast<BrowserPeer*>(d);
                       g_signal_connect(ch, "on-message-string", G_CALLBACK(+[](GstWebRTCDataChannel* c, gchar* s, gpointer d2) {
                                          auto* me = static_cast<BrowserPeer*>(d2);
                                          gchar* label = nullptr;
                                          g_object_get(c, "label", &label, nullptr);
                                          std::lock_guard lock(me->mutex);
                                          me->messages.push_back(std::string(label) + ": " + s);
                                          g_free(label);
                                        }), self);
                       std::lock_guard lock(self->mutex);
                       self->host_channels.push_back(GST_WEBRTC_DATA_CHANNEL(gst_object_ref(ch)));
                     }), this);
    gst_element_set_state(pipeline, GST_STATE_PLAYING);
    add_recvonly("application/x-rtp,media=video,encoding-name=H264,payload=96,clock-rate=90000,"
                 "packetization-mode=(string)1,profile-level-id=(string)42e01f,rtcp-fb-nack-pli=(boolean)true,"
                 "extmap-5=(string)\"http://www.webrtc.org/experiments/rtp-hdrext/playout-delay\"");
    add_recvonly("application/x-rtp,media=audio,encoding-name=OPUS,payload=111,clock-rate=48000,"
                 "encoding-params=(string)2");
    g_signal_emit_by_name(webrtc, "create-data-channel", "bootstrap", nullptr, &bootstrap);
  }
  ~BrowserPeer() {
    gst_element_set_state(pipeline, GST_STATE_NULL);
    if (video_sink_pad) gst_object_unref(video_sink_pad);
    for (auto* c : host_channels) gst_object_unref(c);
    if (bootstrap) gst_object_unref(bootstrap);
    gst_object_unref(pipeline);
  }

  void add_recvonly(const char* caps_text) {
    GstCaps* caps = gst_caps_from_string(caps_text);
    GstWebRTCRTPTransceiver* trans = nullptr;
    g_signal_emit_by_name(webrtc, "add-transceiver", GST_WEBRTC_RTP_TRANSCEIVER_DIRECTION_RECVONLY, caps, &trans);
    gst_caps_unref(caps);
    if (trans) gst_object_unref(trans);
  }

  void on_pad(GstPad* pad) {
    if (GST_PAD_DIRECTION(pad) != GST_PAD_SRC) return;
    GstElement* sink = gst_element_factory_make("fakesink", nullptr);
    g_object_set(sink, "sync", FALSE, "async", FALSE, "signal-handoffs", TRUE, nullptr);
    GstCaps* caps = gst_pad_get_current_caps(pad);
    const bool video = caps && g_strcmp0(gst_structure_get_string(gst_caps_get_structure(caps, 0), "media"), "video") == 0;
    if (caps) gst_caps_unref(caps);
    if (video)
      g_signal_connect(sink, "handoff", G_CALLBACK(+[](GstElement*, GstBuffer*, GstPad*, gpointer d) {
                         ++static_cast<BrowserPeer*>(d)->video_buffers;
                       }), this);
    gst_bin_add(GST_BIN(pipeline), sink);
    gst_element_sync_state_with_parent(sink);
    GstPad* sinkpad = gst_element_get_static_pad(sink, "sink");
    gst_pad_link(pad, sinkpad);
    if (video) video_sink_pad = GST_PAD(gst_object_ref(sinkpad));
    gst_object_unref(sinkpad);
  }

  std::string offer() {
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "create-offer", nullptr, p);
    gst_promise_wait(p);
    GstWebRTCSessionDescription* offer = nullptr;
    gst_structure_get(gst_promise_get_reply(p), "offer", GST_TYPE_WEBRTC_SESSION_DESCRIPTION, &offer, nullptr);
    gst_promise_unref(p);
    p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-local-description", offer, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(offer);
    // Like the page: the offer leaves only after gathering, with every candidate inside.
    wait_until([&] {
      GstWebRTCICEGatheringState s{};
      g_object_get(webrtc, "ice-gathering-state", &s, nullptr);
      return s == GST_WEBRTC_ICE_GATHERING_STATE_COMPLETE;
    });
    GstWebRTCSessionDescription* local = nullptr;
    g_object_get(webrtc, "local-description", &local, nullptr);
    gchar* text = gst_sdp_message_as_text(local->sdp);
    std::string out = text;
    g_free(text);
    gst_webrtc_session_description_free(local);
    return out;
  }

  void accept(const std::string& answer) {
    GstSDPMessage* msg = nullptr;
    gst_sdp_message_new_from_text(answer.c_str(), &msg);
    GstWebRTCSessionDescription* desc = gst_webrtc_session_description_new(GST_WEBRTC_SDP_TYPE_ANSWER, msg);
    GstPromise* p = gst_promise_new();
    g_signal_emit_by_name(webrtc, "set-remote-description", desc, p);
    gst_promise_wait(p);
    gst_promise_unref(p);
    gst_webrtc_session_description_free(desc);
  }

  bool has_message(const std::string& m) {
    std::lock_guard lock(mutex);
    return std::find(messages.begin(), messages.end(), m) != messages.end();
  }
};

struct Recorded {
  std::mutex mutex;
  std::vector<PeerState> states;
  std::vector<std::shared_ptr<DataChannel>> opened;
  std::vector<std::string> messages;
  std::atomic<int> key_batches{0};

  PeerCallbacks callbacks() {
    PeerCallbacks cb;
    cb.on_state = [this](PeerState s) {
      std::lock_guard lock(mutex);
      states.push_back(s);
    };
    cb.on_channel_open = [this](std::shared_ptr<DataChannel> c) {
      std::lock_guard lock(mutex);
      opened.push_back(std::move(c));
    };
    cb.on_channel_message = [this](std::shared_ptr<DataChannel> c, std::string m) {
      std::lock_guard lock(mutex);
      messages.push_back(c->label() + ": " + m);
    };
    cb.on_keyframe_feedback = [this](std::size_t) { ++key_batches; };
    return cb;
  }
  bool connected() {
    std::lock_guard lock(mutex);
    return std::find(states.begin(), states.end(), PeerState::Connected) != states.end();
  }
  std::shared_ptr<DataChannel> channel(std::string_view label) {
    std::lock_guard lock(mutex);
    for (auto& c : opened)
      if (c->label() == label) return c;
    return nullptr;
  }
};

template <typename T>
T run(boost::asio::io_context& io, boost::asio::awaitable<T> task) {
  auto future = boost::asio::co_spawn(io, std::move(task), boost::asio::use_future);
  io.restart();
  io.run();
  return future.get();
}

TEST(WebRtcViewerPeer, AnswersAPageLikeOfferAndCarriesVideoAndChannelsOnLoopback) {
  gst_init(nullptr, nullptr);
  BrowserPeer browser;
  const std::string offer = browser.offer();
  ASSERT_NE(offer.find("127.0.0.1"), std::string::npos);

  RecordingConsole console;
  Recorded rec;
  WebRtcPeerFactory factory(console);
  PeerSetup setup;
  setup.viewer = 5;
  setup.ice_addrs = {"127.0.0.1"};
  setup.profile_level_id = "42e01f";
  auto peer = factory.create(setup, rec.callbacks());
  ASSERT_TRUE(peer);
  boost::asio::io_context io;
  auto answer = run(io, (*peer)->answer_offer(offer));
  ASSERT_TRUE(answer) << answer.error().text();
  EXPECT_EQ(answer->video_payload_type, 96);
  // The offer's zero playout delay is answered under the offer's id, and the packets carry it.
  EXPECT_EQ(answer->playout_delay_id, 5);
  EXPECT_NE(answer->sdp.find(fmt::format("a=extmap:5 {}", kPlayoutDelayUri)), std::string::npos);
  EXPECT_TRUE(answer->has_audio);
  EXPECT_EQ(answer->audio_payload_type, 111);
  EXPECT_NE(answer->sdp.find("a=candidate:"), std::string::npos);
  EXPECT_NE(answer->sdp.find(" 127.0.0.1 "), std::string::npos);
  EXPECT_NE(answer->sdp.find("a=sendonly"), std::string::npos);
  EXPECT_EQ(console.out_lines(),
            std::vector<std::string>{fmt::format("[audio] viewer=5 sound negotiated: pt=111 ssrc={}", answer->audio_ssrc)});

  browser.accept(answer->sdp);
  ASSERT_TRUE(wait_until([&] { return rec.connected(); }));

  // Pictures: our own packets with the negotiated payload type and SSRC reach the browser.
  H264Packetizer packetizer(100);
  const Bytes idr = {0, 0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x43, 0x02};
  std::uint32_t ts = 0;
  ASSERT_TRUE(wait_until([&] {
    auto packets = packetizer.packetize(idr, ts += 3000);
    EXPECT_TRUE(packets);
    auto mine = rewrite_for_viewer(*packets, ts, answer->video_ssrc, answer->video_payload_type,
                                   answer->playout_delay_id);
    EXPECT_TRUE(run(io, (*peer)->write_video(mine)));
    return browser.video_buffers.load() >= 3;
  }));

  // The browser asks for a key picture: it reaches us as key-picture feedback.
  ASSERT_TRUE(wait_until([&] {
    if (browser.video_sink_pad)
      gst_pad_push_event(browser.video_sink_pad,
                         gst_event_new_custom(GST_EVENT_CUSTOM_UPSTREAM,
                                              gst_structure_new("GstForceKeyUnit", "all-headers", G_TYPE_BOOLEAN,
                                                                TRUE, nullptr)));
    return rec.key_batches.load() > 0;
  }));

  // Channels: both of ours open with their delivery settings, the page's own one too.
  ASSERT_TRUE(wait_until([&] { return rec.channel("actions") && rec.channel("pointer") && rec.channel("bootstrap"); }));
  EXPECT_TRUE(run(io, rec.channel("actions")->send_text("{\"type\":\"viewers\"}")));
  ASSERT_TRUE(wait_until([&] { return browser.has_message("actions: {\"type\":\"viewers\"}"); }));
  {
    std::lock_guard lock(browser.mutex);
    for (auto* c : browser.host_channels) {
      gchar* label = nullptr;
      gboolean ordered = TRUE;
      int rtx = -1;
      g_object_get(c, "label", &label, "ordered", &ordered, "max-retransmits", &rtx, nullptr);
      if (std::string_view(label) == "pointer") {
        EXPECT_TRUE(!ordered && rtx == 0);
      }
      if (std::string_view(label) == "actions") {
        EXPECT_TRUE(ordered && rtx == 3);
      }
      g_free(label);
    }
  }
  gst_webrtc_data_channel_send_string_full(browser.bootstrap, "hi", nullptr);
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(rec.mutex);
    return std::find(rec.messages.begin(), rec.messages.end(), "bootstrap: hi") != rec.messages.end();
  }));
  run(io, (*peer)->close());
}

TEST(WebRtcViewerPeer, RefusesAnOfferThatIsNoSessionDescription) {
  RecordingConsole console;
  Recorded rec;
  WebRtcPeerFactory factory(console);
  auto peer = factory.create(PeerSetup{}, rec.callbacks());
  ASSERT_TRUE(peer);
  boost::asio::io_context io;
  auto answer = run(io, (*peer)->answer_offer("hello"));
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "offer sdp could not be parsed");
}

// The channel's error handler is connected with this signature: a GError and nothing else.
TEST(RtcDataChannel, TheStacksErrorSignalCarriesOneError) {
  gst_init(nullptr, nullptr);
  gpointer klass = g_type_class_ref(GST_TYPE_WEBRTC_DATA_CHANNEL);
  GSignalQuery query{};
  g_signal_query(g_signal_lookup("on-error", GST_TYPE_WEBRTC_DATA_CHANNEL), &query);
  g_type_class_unref(klass);
  ASSERT_EQ(query.n_params, 1u);
  EXPECT_EQ(query.param_types[0] & ~G_SIGNAL_TYPE_STATIC_SCOPE, G_TYPE_ERROR);
  EXPECT_EQ(query.return_type, G_TYPE_NONE);
}

TEST(CandidateSummary, CountsEachKind) {
  EXPECT_EQ(candidate_summary("a=candidate:1 1 UDP 1 127.0.0.1 5 typ host\r\n"
                              "a=candidate:2 1 UDP 1 127.0.0.2 5 typ host\r\n"
                              "a=candidate:3 1 UDP 1 127.0.0.3 5 typ relay raddr 0.0.0.0 rport 0\r\n"),
            "host=2 srflx=0 prflx=0 relay=1");
}

}  // namespace
}  // namespace mw::link
