// The public face of the phone connection. The main program calls start_network once and from
// then on reaches the phone only through the NetworkHandle: commands go one way to the
// connection supervisor over an unbounded queue, its state comes back in a status watch
// (latest value wins), and everything the phone sends comes back as NetworkEvents through an
// EventSender. Its subscribers are of two kinds: observers on a broadcast of 1024 slots, which
// lose the oldest events when they fall behind, and ordered subscribers, which lose nothing but
// media and statistics: a key-up, a file chunk or a tool call must reach whoever acts on it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/tcp.hpp>

#include "mw/base/bytes.hpp"
#include "mw/base/channel.hpp"
#include "mw/net/phones.hpp"
#include "mw/protocol/messages.hpp"

namespace mw::net {

// Start-up settings of the phone connection; every session's hello reads them.
struct NetworkConfig {
  std::string app_version = "1.0.22";
  std::string phone_service_type = "_myrtlewave._tcp.local.";
  std::optional<std::filesystem::path> store_path;  // tokens.json; absent: an in-memory store
  std::uint16_t phone_port = 8765;
  bool extended_display = false;  // offer "extendedDisplay"
  bool input_control = false;     // offer the native-input capabilities
  bool offer_sealing = true;      // offer "aead-v1"
};

// The defaults above, with the store at token_store_path().
NetworkConfig default_network_config();

// ---- status ----------------------------------------------------------------------------------

namespace status {
struct Looking {
  friend bool operator==(const Looking&, const Looking&) = default;
};
struct Connecting {
  std::string name;
  friend bool operator==(const Connecting&, const Connecting&) = default;
};
struct Handshaking {
  std::string name;
  friend bool operator==(const Handshaking&, const Handshaking&) = default;
};
struct AwaitingApproval {
  std::string name;
  friend bool operator==(const AwaitingApproval&, const AwaitingApproval&) = default;
};
struct InUse {
  std::string owner;
  friend bool operator==(const InUse&, const InUse&) = default;
};
struct Live {
  std::string name;
  std::uint64_t round_trip_ms = 0;  // 0 until the first measured ping
  bool verified = false;
  bool encrypted = false;
  friend bool operator==(const Live&, const Live&) = default;
};
struct Offline {
  std::string reason;
  friend bool operator==(const Offline&, const Offline&) = default;
};
}  // namespace status

// The supervisor's state as shown to the user. Initial value Looking.
using ConnectionStatus = std::variant<status::Looking, status::Connecting, status::Handshaking,
                                      status::AwaitingApproval, status::InUse, status::Live,
                                      status::Offline>;

// The supervisor's record for the console's report on why no phone is connected.
struct ConnectionDiagnostics {
  ConnectionStatus status = status::Looking{};
  std::vector<std::string> phones;     // name of every known phone, in list order
  std::optional<std::string> address;  // "host:port"
  std::uint32_t misses = 0;            // consecutive probe sweeps without a phone
  bool browsing = false;
  friend bool operator==(const ConnectionDiagnostics&, const ConnectionDiagnostics&) = default;
};

// ---- commands --------------------------------------------------------------------------------

namespace command {
// A connection the phone opened on the knock port, with the PhoneHello that arrived on it.
struct AdoptSession {
  boost::asio::ip::tcp::socket connection;
  protocol::PhoneHello hello;
};
struct ConnectToPhone {
  std::string service_name;
};
struct ConnectTo {
  std::string host;
  std::uint16_t port = 0;
};
struct Disconnect {};
struct Reconnect {};
struct SetFeature {
  protocol::Feature feature{};
  bool enabled = false;
};
struct SwitchCamera {};
struct SendFrame {
  Bytes frame;  // one complete encoded frame
};
struct ForgetPhone {
  std::string name;
};
}  // namespace command

using SupervisorCommand =
    std::variant<command::AdoptSession, command::ConnectToPhone, command::ConnectTo,
                 command::Disconnect, command::Reconnect, command::SetFeature,
                 command::SwitchCamera, command::SendFrame, command::ForgetPhone>;

// ---- events ----------------------------------------------------------------------------------

namespace event {
struct Status { ConnectionStatus status; };
struct PhonesChanged { std::vector<DiscoveredPhone> phones; };
struct Metadata { protocol::StreamMetadata metadata; };
struct Media {
  protocol::FrameKind kind = protocol::FrameKind::Video;  // Video, Sps or Pps
  SharedBytes data;
};
struct Audio { protocol::AudioPacket packet; };
struct Touch { protocol::TouchEvent touch; };
struct Key { protocol::KeyEvent key; };
struct FeatureState { protocol::FeatureStateSnapshot state; };
struct AppList { protocol::AppList list; };
struct WindowList { protocol::WindowList list; };
struct AppListRequested {};
struct WindowListRequested {};
struct InstalledAppsRequested {};
struct FileOffer { protocol::FileOffer offer; };
struct FileChunk { SharedBytes data; };
struct FileComplete { protocol::FileComplete complete; };
struct Clipboard { protocol::Clipboard clipboard; };
struct TextCommand { protocol::TextCommandKind command{}; };
struct SystemCommand { protocol::SystemCommand command; };
struct ActivateApp { protocol::ActivateApp app; };
struct QuitApp { protocol::QuitApp app; };
struct ScreenControl { protocol::ScreenControl control; };
struct ScreenInput { protocol::ScreenInput input; };
struct RoundTrip { std::uint64_t ms = 0; };
struct Notification { protocol::Notification notification; };
struct CommandResult { protocol::CommandResult result; };
struct Conversation { protocol::ConversationSnapshot snapshot; };
struct ClipboardRequested {};
struct AgentTask { protocol::AgentTask task; };
struct AgentToolInvoke { protocol::AgentToolInvoke invoke; };
struct WorkspaceRequest { protocol::WorkspaceRequest request; };
}  // namespace event

using NetworkEvent =
    std::variant<event::Status, event::PhonesChanged, event::Metadata, event::Media,
                 event::Audio, event::Touch, event::Key, event::FeatureState, event::AppList,
                 event::WindowList, event::AppListRequested, event::WindowListRequested,
                 event::InstalledAppsRequested, event::FileOffer, event::FileChunk,
                 event::FileComplete, event::Clipboard, event::TextCommand,
                 event::SystemCommand, event::ActivateApp, event::QuitApp, event::ScreenControl,
                 event::ScreenInput, event::RoundTrip, event::Notification,
                 event::CommandResult, event::Conversation, event::ClipboardRequested,
                 event::AgentTask, event::AgentToolInvoke, event::WorkspaceRequest>;

inline constexpr std::size_t kEventSlots = 1024;

// True for the events a subscriber may lose when it falls behind: media units and statistics,
// where the next one replaces what was lost. Everything else (input, files, clipboard,
// commands, requests, agent and workspace messages, state, status, ...) is never dropped for an
// ordered subscriber.
bool may_drop(const NetworkEvent& e);

// ---- channel ends ----------------------------------------------------------------------------

using CommandSender = Sender<SupervisorCommand>;
using CommandReceiver = Receiver<SupervisorCommand>;
using EventReceiver = BroadcastReceiver<NetworkEvent>;
using OrderedEventReceiver = Receiver<NetworkEvent>;

// Where the phone connection's events go. Copies share one hub; the subscribers' channels close
// once every copy is gone. Safe from any thread.
class EventSender {
 public:
  EventSender() = default;
  // The hub around an existing broadcast, which keeps serving the observers.
  EventSender(BroadcastSender<NetworkEvent> broadcast);  // NOLINT(google-explicit-constructor)

  // An observer: sees the events sent from now on, and loses the oldest when it falls more
  // than the broadcast's slots behind.
  EventReceiver subscribe() const;
  // Every event from now on, in order. When `capacity` events wait unread, further media and
  // statistics (may_drop) are dropped for this subscriber; other events are never dropped: the
  // session's reader waits for room (and TCP slows the phone down), the supervisor's events
  // queue past the capacity.
  OrderedEventReceiver subscribe_ordered(std::size_t capacity = kEventSlots) const;

  // For producers that must not wait (the supervisor, status): to the broadcast, and to every
  // ordered subscriber, where a may_drop event is dropped when the queue is full and any other
  // is queued past the capacity.
  void send(NetworkEvent e) const;
  // For the session's reader: as send, except that an event that may not be dropped waits for
  // room in a full ordered queue.
  boost::asio::awaitable<void> publish(NetworkEvent e) const;

 private:
  struct Hub;
  std::shared_ptr<Hub> hub_;
};

// The hub the phone connection starts with: a broadcast of kEventSlots.
EventSender new_event_sender();

using StatusSender = WatchSender<ConnectionStatus>;
using StatusReceiver = WatchReceiver<ConnectionStatus>;
using DiagnosticsSender = WatchSender<ConnectionDiagnostics>;
using DiagnosticsReceiver = WatchReceiver<ConnectionDiagnostics>;

// The phone id of the phone whose adopted session is running: filled when the supervisor
// adopts the connection, before the session can show Live, and emptied when that session ends
// or another begins. Only the supervisor writes it; read it together with a Live status.
class StreamingPhoneCell {
 public:
  std::optional<std::string> get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(std::optional<std::string> value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> value_;
};

// What start_network returns; cheap to copy, every copy reaches the same channels.
struct NetworkHandle {
  CommandSender commands;
  EventSender events;  // the hub: observers and ordered subscribers are made from it
  StatusReceiver status;
  DiagnosticsReceiver diagnostics;
  std::shared_ptr<StreamingPhoneCell> streaming_phone;
};

// ---- sender functions (never block; dropped without a report once the supervisor is gone) ----

void send_to_phone(const NetworkHandle& handle, Bytes frame);
void disconnect(const NetworkHandle& handle);
void reconnect(const NetworkHandle& handle);
void set_feature(const NetworkHandle& handle, protocol::Feature feature, bool enabled);
void switch_camera(const NetworkHandle& handle);
void forget_phone(const NetworkHandle& handle, std::string_view name);
void connect_to(const NetworkHandle& handle, std::string_view host, std::uint16_t port);
void send_command(const NetworkHandle& handle, SupervisorCommand command);

std::optional<std::string> streaming_phone(const NetworkHandle& handle);
// An observer that sees the events sent from now on (and loses the oldest when behind).
EventReceiver subscribe_events(const NetworkHandle& handle);

// This PC's id and name from the token store.
std::pair<std::string, std::string> load_pc_identity();
// The names of the phones that hold a pairing token.
std::vector<std::string> paired_phone_names();

// ---- publishing, used inside the subsystem -----------------------------------------------------

// Stores the status in the watch (when anyone still reads it), then broadcasts Status.
void set_status(const StatusSender& status, const EventSender& events, ConnectionStatus value);
void broadcast_event(const EventSender& events, NetworkEvent event);
void publish_diagnostics(const DiagnosticsSender& diagnostics, ConnectionDiagnostics record);

// ---- camera quality ----------------------------------------------------------------------------

enum class QualityPreset : std::uint8_t { Automatic, Hd720, Hd1080, Hd1080At60 };

QualityPreset quality_preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps);

}  // namespace mw::net
