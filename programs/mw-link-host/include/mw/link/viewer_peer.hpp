// The room's only view of a viewer's WebRTC connection. The WebRTC stack implements it; the
// room never sees a WebRTC type.
#pragma once

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "mw/base/json.hpp"
#include "mw/link/host_error.hpp"
#include "mw/link/rtp_h264.hpp"
#include "mw/link/signalling.hpp"

namespace mw::link {

// One data channel of a viewer's connection.
class DataChannel {
 public:
  virtual ~DataChannel() = default;
  virtual std::string label() const = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> send_text(std::string text) = 0;
  // The delivery settings as the stack reports them; nullopt when it gives no value. A channel
  // without a retransmission limit reports an empty inner value.
  virtual std::optional<bool> ordered() const { return std::nullopt; }
  virtual std::optional<std::optional<std::uint16_t>> max_retransmits() const { return std::nullopt; }
};

enum class PeerState { New, Connecting, Connected, Disconnected, Failed, Closed };

// What the connection reports to the room; called from any thread.
struct PeerCallbacks {
  std::function<void(PeerState)> on_state;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_open;
  std::function<void(std::shared_ptr<DataChannel>, std::string bytes)> on_channel_message;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_closed;
  std::function<void(std::shared_ptr<DataChannel>)> on_channel_error;
  std::function<void(std::size_t packets)> on_keyframe_feedback;  // one batch of PLI/FIR
};

struct PeerSetup {
  std::uint64_t viewer = 0;
  bool relay = false;
  std::vector<TurnServer> ice_servers;  // only when the viewer asked for the relay
  std::vector<std::string> ice_addrs;
  std::string profile_level_id;
};

// The negotiated result of one offer.
struct PeerAnswer {
  std::string sdp;
  std::uint32_t video_ssrc = 0;
  std::uint8_t video_payload_type = 0;
  // The id of the zero playout-delay extension in the answer's video section; 0 when the
  // offer did not name it, and the video goes without.
  std::uint8_t playout_delay_id = 0;
  bool has_audio = false;
  std::uint32_t audio_ssrc = 0;
  std::uint8_t audio_payload_type = 0;
};

class ViewerPeer {
 public:
  virtual ~ViewerPeer() = default;
  // Applies the browser's offer, opens "pointer" and "actions", gathers and returns the answer.
  virtual boost::asio::awaitable<std::expected<PeerAnswer, HostError>> answer_offer(std::string offer_sdp) = 0;
  // The "ice" payload as the service relayed it.
  virtual boost::asio::awaitable<std::expected<void, std::string>> add_ice_candidate(const mw::json::Value& candidate) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> write_video(const PacketList& packets) = 0;
  virtual boost::asio::awaitable<std::expected<void, std::string>> write_audio(const RtpPacket& packet) = 0;
  virtual boost::asio::awaitable<void> close() = 0;
};

class ViewerPeerFactory {
 public:
  virtual ~ViewerPeerFactory() = default;
  virtual std::expected<std::shared_ptr<ViewerPeer>, HostError> create(const PeerSetup& setup,
                                                                       PeerCallbacks callbacks) = 0;
};

// Until the WebRTC stack is built in, every offer fails with this factory's error, so a viewer
// gets the failed-offer line and never a made-up answer.
class NoWebRtcFactory final : public ViewerPeerFactory {
 public:
  std::expected<std::shared_ptr<ViewerPeer>, HostError> create(const PeerSetup&, PeerCallbacks) override {
    return std::unexpected(HostError("no WebRTC stack in this build"));
  }
};

}  // namespace mw::link
