// The host's own decisions inside each viewer's WebRTC stack: the codecs it offers and their
// payload types, the random ids of streams, and the handler of peer-connection events.
#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "mw/base/channel.hpp"
#include "mw/link/console.hpp"
#include "mw/link/signalling.hpp"  // TurnServer, parse_turn_server

namespace mw::link {

inline constexpr std::uint8_t kH264PayloadType = 102;
inline constexpr std::uint8_t kOpusPayloadType = 111;

struct RtcpFeedback {
  std::string type;
  std::string parameter;
  friend bool operator==(const RtcpFeedback&, const RtcpFeedback&) = default;
};

// What a track can send.
struct CodecCapability {
  std::string mime_type;
  std::uint32_t clock_rate = 0;
  std::uint16_t channels = 0;
  std::string fmtp_line;
  std::vector<RtcpFeedback> rtcp_feedback;
};

CodecCapability h264_codec_parameters(std::string_view profile_level_id);
CodecCapability opus_codec_parameters();

enum class CodecKind { Video, Audio };

struct RegisteredCodec {
  CodecCapability capability;
  std::uint8_t payload_type = 0;
  CodecKind kind = CodecKind::Video;
};

// The codecs a viewer's peer connection may negotiate, by payload type.
struct MediaEngine {
  std::vector<RegisteredCodec> codecs;
  std::expected<void, std::string> register_codec(CodecCapability capability,
                                                  std::uint8_t payload_type, CodecKind kind);
};

std::expected<MediaEngine, std::string> build_media_engine(std::string_view profile_level_id);

// Stream ids and synchronisation sources; no cryptographic strength needed.
std::uint32_t random_u32();

// The stack's connection and gathering states.
enum class ConnectionState { Unspecified, New, Connecting, Connected, Disconnected, Failed, Closed };
enum class GatheringState { New, Gathering, Complete };
std::string_view connection_state_name(ConnectionState state);

class RtcDataChannel;

// Installed on one viewer's peer connection; the stack calls it from its own threads.
class PeerEvents {
 public:
  struct Hooks {
    // One key picture from the main program's encoder; a failure (nobody listening) is ignored.
    std::function<void()> request_key_picture;
    // Starts the room's task for a data channel the page opened.
    std::function<void(std::string label, std::shared_ptr<RtcDataChannel> channel)> spawn_channel_task;
  };

  PeerEvents(std::uint64_t viewer_id, Console& console, Hooks hooks);

  std::uint64_t viewer_id() const { return viewer_id_; }
  const std::shared_ptr<mw::Notify>& gathering() const { return gathering_; }
  const std::shared_ptr<std::atomic<bool>>& connected() const { return connected_; }
  const std::shared_ptr<std::atomic<bool>>& attached() const { return attached_; }

  // `label` is the channel's label, or the error that kept it from being read.
  void on_data_channel_arrival(std::expected<std::string, std::string> label,
                               std::shared_ptr<RtcDataChannel> channel);
  void on_peer_state(ConnectionState state);
  void on_gathering_state(GatheringState state);

 private:
  std::uint64_t viewer_id_;
  Console& console_;
  Hooks hooks_;
  std::shared_ptr<mw::Notify> gathering_ = std::make_shared<mw::Notify>();
  std::shared_ptr<std::atomic<bool>> connected_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> attached_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace mw::link
