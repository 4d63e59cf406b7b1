// The room: its shared state, the viewer table, the room loop that dispatches the signalling
// service's frames and the control commands, admission, and the operations on one viewer.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "mw/base/channel.hpp"
#include "mw/base/clock.hpp"
#include "mw/base/json.hpp"
#include "mw/link/adaptive_quality.hpp"
#include "mw/link/app_line.hpp"
#include "mw/link/audio_queue.hpp"
#include "mw/link/console.hpp"
#include "mw/link/control.hpp"
#include "mw/link/creds.hpp"
#include "mw/link/enrol.hpp"
#include "mw/link/identity.hpp"
#include "mw/link/quality_tier.hpp"
#include "mw/link/rtp_h264.hpp"
#include "mw/link/settings.hpp"
#include "mw/link/signalling.hpp"
#include "mw/link/viewer_peer.hpp"

namespace mw::link {

using Unit = std::monostate;

// One encoded picture from the app, on its way to the frame pump.
struct PumpFrame {
  std::shared_ptr<const Bytes> unit;  // Annex-B access unit
  std::uint64_t timestamp_micros = 0;
  bool key = false;
};

// What one viewer's page has been told, and its data channels. Values are read and replaced
// under `mutex`, which is never held across a send.
struct PageState {
  ViewerId viewer = 0;
  mw::Sender<std::string> app_lines;
  std::mutex mutex;
  std::optional<std::vector<AppEntry>> apps;
  std::optional<bool> role;
  QualityTier tier = QualityTier::Auto;
  std::optional<AppLine::Focus> focus;
  std::optional<AppLine::Foreground> foreground;
  std::optional<CaptureTarget> target;
  std::optional<std::uint64_t> viewer_count;
  std::shared_ptr<DataChannel> actions;
  std::shared_ptr<DataChannel> pointer;
};

// The viewer table's entry.
struct ViewerLink {
  ViewerId viewer = 0;
  std::shared_ptr<ViewerPeer> peer;
  std::atomic<bool> ready{false};
  std::atomic<bool> needs_key{false};
  // When a key picture was last asked for on this viewer's behalf, in mw::Clock ticks.
  std::atomic<Clock::rep> key_asked_at{0};
  std::atomic<std::uint64_t> sent{0};
  std::atomic<std::uint64_t> dropped{0};
  std::atomic<std::uint64_t> key_requests{0};
  mw::BoundedSender<PacketList> frames;
  std::uint32_t video_ssrc = 0;
  std::uint8_t video_payload_type = 0;
  std::uint8_t playout_delay_id = 0;
  std::shared_ptr<PageState> page;
};

struct RoomState {
  RoomState(Console& out, const AdaptSettings& s) : console(&out), settings(s), adapt(s) {}

  Console* console;
  boost::asio::any_io_executor executor;
  AdaptSettings settings;
  bool view_only = false;
  std::vector<std::string> ice_addrs;
  std::string profile_level_id;
  std::shared_ptr<ViewerPeerFactory> peers = std::make_shared<NoWebRtcFactory>();
  // How long a viewer admitted by code has to offer its browser key.
  Clock::duration key_wait = std::chrono::seconds(3);
  // How long a viewer waits for its key picture before it is asked for again: the request or
  // the picture may have been lost, and until it comes the viewer's page stays black.
  Clock::duration key_retry = std::chrono::seconds(1);

  mw::Sender<std::string> app_lines;     // to the main program
  mw::Sender<std::string> outbound;      // to the signalling service
  mw::BroadcastSender<Unit> key_requests;

  std::mutex table_mutex;
  std::map<ViewerId, std::shared_ptr<ViewerLink>> viewers;
  AudioMap audio;

  // Admission: the identity, the credential store and the per-run maps.
  HostIdentity identity;
  std::string host_spki_b64;
  std::mutex store_mutex;
  CredentialStore store;
  std::mutex admission_mutex;
  AdmissionState admission;

  std::mutex relay_mutex;
  std::optional<TurnServer> relay;

  std::mutex latest_mutex;
  std::vector<AppEntry> latest_apps;
  std::optional<AppLine::Foreground> latest_foreground;
  std::optional<AppLine::Focus> latest_focus;
  CaptureTarget latest_target = CaptureTarget::desktop();

  std::mutex quality_mutex;
  QualityTier current_tier = QualityTier::Auto;
  std::mutex adapt_mutex;
  AdaptState adapt;

  std::mutex attach_mutex;
  std::optional<Clock::time_point> first_attach;
};

// The attached viewers in ascending id.
std::vector<std::shared_ptr<ViewerLink>> snapshot_viewers(RoomState& room);

// ---- operations on one viewer --------------------------------------------------------------
void send_grant_request(RoomState& room, ViewerId viewer, bool can_control);
// The viewer waits for a key picture from now on, and the encoder is asked for one.
void ask_for_key_picture(RoomState& room, ViewerLink& link);
boost::asio::awaitable<void> send_on_actions_channel(Console& console, std::string text,
                                                     std::shared_ptr<PageState> page, std::string label);
// Whether a session was attached.
boost::asio::awaitable<bool> release_viewer(std::shared_ptr<RoomState> room, ViewerId viewer);
boost::asio::awaitable<void> kick_viewer(std::shared_ptr<RoomState> room, ViewerId viewer);
boost::asio::awaitable<void> apply_quality_command(std::shared_ptr<RoomState> room, QualityTier tier,
                                                   std::string reason);

// ---- the room loop -------------------------------------------------------------------------
// Handles one frame; true when the room must end ("closed").
boost::asio::awaitable<bool> dispatch_signal_frame(std::shared_ptr<RoomState> room, const mw::json::Value& frame);

struct RoomInputs {
  mw::Receiver<mw::json::Value> inbound;
  mw::Receiver<std::string> control_lines;
  mw::Receiver<Unit> app_ended;
  mw::Receiver<Unit> interrupts;  // Ctrl+C
  // How often unanswered challenges are looked at.
  Clock::duration challenge_check = std::chrono::seconds(1);
};

// Runs until one of the four ends, prints its line and "[host] code={} retired".
boost::asio::awaitable<void> run_room_loop(std::shared_ptr<RoomState> room, std::string code, RoomInputs inputs);

}  // namespace mw::link
