// One viewer's peer connection on the WebRTC stack: the operations the viewer session asks of
// it (remote offer, data channels, tracks we feed with our own RTP, answer, negotiated codecs,
// close). The stack runs on threads of its own; every call here may come from any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <chrono>

#include "mw/link/console.hpp"
#include "mw/link/viewer_peer.hpp"
#include "mw/link/webrtc_stack.hpp"

namespace mw::link {

// True when a line of the text, leading white space removed, begins with "m=audio".
bool offer_has_audio(std::string_view sdp);

struct DeliverySettings {
  bool ordered = true;
  std::optional<int> max_retransmits;
};

// The host's two channels: "pointer" (unordered, no retransmission) and "actions" (ordered,
// at most 3 retransmissions); any other label has none.
std::expected<DeliverySettings, std::string> delivery_settings_for(std::string_view label);

class RtcDataChannel {
 public:
  enum class State { Connecting, Open, Closing, Closed };
  struct Impl;
  explicit RtcDataChannel(std::unique_ptr<Impl> impl);
  ~RtcDataChannel();
  RtcDataChannel(const RtcDataChannel&) = delete;
  RtcDataChannel& operator=(const RtcDataChannel&) = delete;

  std::string label() const;
  bool ordered() const;
  int max_retransmits() const;  // -1 when not set
  State state() const;

  std::expected<void, std::string> send_text(std::string_view text);

  // Handlers run on the stack's threads. `on_open` runs at once when the channel is already
  // open and `on_close` when it is already closed, so a late installer misses nothing.
  // Binary messages arrive as their bytes. `on_error` runs for each error the stack reports
  // on the channel; the channel may go on or close after it.
  void set_handlers(std::function<void()> on_open, std::function<void(std::string)> on_message,
                    std::function<void()> on_close, std::function<void()> on_error);

 private:
  std::unique_ptr<Impl> impl_;
};

// A local track whose RTP packets we make ourselves and write whole.
struct TrackSpec {
  std::string stream_id;
  std::string track_id;
  std::string label;
  CodecKind kind = CodecKind::Video;
  CodecCapability codec;
  std::uint32_t ssrc = 0;
  // Header extensions to answer with, by the id the offer gave each; the track's packets carry
  // them already, the stack only names them in the answer.
  std::vector<std::pair<std::uint8_t, std::string>> header_extensions;
};

class MediaTrack {
 public:
  struct Impl;
  explicit MediaTrack(std::unique_ptr<Impl> impl);
  ~MediaTrack();
  MediaTrack(const MediaTrack&) = delete;
  MediaTrack& operator=(const MediaTrack&) = delete;

  const TrackSpec& spec() const;
  // The payload type the offer gave for our codec; packets must carry it.
  std::uint8_t payload_type() const;
  // One whole RTP packet (header and payload).
  std::expected<void, std::string> write_rtp(std::span<const std::uint8_t> packet);
  // Called with the number of packets of each batch of picture-loss or full-intra requests
  // the browser sent for this track.
  void set_key_feedback_handler(std::function<void(std::size_t packets)> handler);

 private:
  friend class PeerConnection;
  std::unique_ptr<Impl> impl_;
};

struct NegotiatedCodec {
  std::uint8_t payload_type = 0;
  std::string mime_type;  // "video/H264", as the description writes the name
};

struct PeerConfig {
  std::vector<TurnServer> ice_servers;
  // Local addresses ICE may use ("127.0.0.1:0"); empty: every address of the machine.
  std::vector<std::string> bind_addresses;
};

// What the stack reports, from its own threads.
struct StackEvents {
  std::function<void(ConnectionState)> on_state;
  std::function<void(GatheringState)> on_gathering;
  // A data channel the page opened.
  std::function<void(std::shared_ptr<RtcDataChannel>)> on_channel;
};

// The room's name for a state the stack reports; none for a state the room does not act on.
std::optional<PeerState> peer_state_of(ConnectionState state);

class PeerConnection {
 public:
  struct Impl;
  static std::expected<std::shared_ptr<PeerConnection>, std::string> create(
      PeerConfig config, MediaEngine engine, StackEvents events);
  explicit PeerConnection(std::unique_ptr<Impl> impl);
  ~PeerConnection();
  PeerConnection(const PeerConnection&) = delete;
  PeerConnection& operator=(const PeerConnection&) = delete;

  std::expected<void, std::string> set_remote_offer(std::string_view sdp);
  std::expected<std::shared_ptr<RtcDataChannel>, std::string> create_data_channel(
      std::string_view label, const DeliverySettings& settings);
  // After the remote offer: the track sends with the offer's payload type for its codec.
  std::expected<std::shared_ptr<MediaTrack>, std::string> add_track(const TrackSpec& spec);
  // Creates the answer and sets it as the local description; gathering starts.
  std::expected<void, std::string> answer();
  std::optional<std::string> local_description() const;
  std::expected<std::vector<NegotiatedCodec>, std::string> sender_codecs(const MediaTrack& track) const;
  // Idempotent; waits until the stack has stopped.
  void close();

 private:
  std::unique_ptr<Impl> impl_;
};

// Checks that the description parses; the error is the parser's.
std::expected<void, std::string> parse_session_description(std::string_view sdp);

// How long the answer may wait for ICE gathering; tests shorten them.
struct GatheringTimings {
  std::chrono::milliseconds direct_limit{5000};   // no relay: gathering must complete within it
  std::chrono::milliseconds relay_limit{8000};    // relay: answer with what is there after it
  std::chrono::milliseconds srflx_grace{2000};    // relay: after the first server-reflexive one
  std::chrono::milliseconds poll{50};
};

// The room's viewer connections on this stack: one peer connection per offer, answered with
// every candidate inside (no trickle).
class WebRtcPeerFactory final : public ViewerPeerFactory {
 public:
  explicit WebRtcPeerFactory(Console& console, GatheringTimings timings = {})
      : console_(console), timings_(timings) {}
  std::expected<std::shared_ptr<ViewerPeer>, HostError> create(const PeerSetup& setup,
                                                               PeerCallbacks callbacks) override;

 private:
  Console& console_;
  GatheringTimings timings_;
};

// "host=2 srflx=0 prflx=0 relay=1": how often " typ <kind>" occurs in the description.
std::string candidate_summary(std::string_view sdp);

}  // namespace mw::link
