#include "mw/net/network.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <algorithm>

#include "mw/net/token.hpp"

namespace mw::net {

namespace asio = boost::asio;

// ---- events ----------------------------------------------------------------------------------

bool may_drop(const NetworkEvent& e) {
  return std::holds_alternative<event::Media>(e) || std::holds_alternative<event::Audio>(e) ||
         std::holds_alternative<event::RoundTrip>(e);
}

namespace {

// A copy for every taker but the last, which gets the event itself. A plain function: GCC 12
// mishandles the temporary of a conditional expression inside a coroutine.
NetworkEvent copy_unless_last(NetworkEvent& e, bool last) {
  if (last) return std::move(e);
  return e;
}

}  // namespace

struct EventSender::Hub {
  using Ordered = std::shared_ptr<const BoundedSender<NetworkEvent>>;

  explicit Hub(BroadcastSender<NetworkEvent> b) : broadcast(std::move(b)) {}

  // The ordered subscribers at this moment. Delivery works on this copy, so that no lock is
  // held while a publisher waits for room.
  std::vector<Ordered> ordered_now() const {
    std::lock_guard lock(mutex);
    return ordered;
  }
  void forget(const Ordered& gone) {
    std::lock_guard lock(mutex);
    std::erase(ordered, gone);
  }
  // The observers' copy; `e` itself when no ordered subscriber needs it after them.
  void to_broadcast(NetworkEvent& e, bool last) const {
    if (broadcast.receiver_count() == 0) return;
    (void)broadcast.send(copy_unless_last(e, last));
  }

  BroadcastSender<NetworkEvent> broadcast;
  mutable std::mutex mutex;
  std::vector<Ordered> ordered;
};

EventSender::EventSender(BroadcastSender<NetworkEvent> broadcast)
    : hub_(std::make_shared<Hub>(std::move(broadcast))) {}

EventSender new_event_sender() { return broadcast_channel<NetworkEvent>(kEventSlots); }

EventReceiver EventSender::subscribe() const {
  if (!hub_) return {};
  return hub_->broadcast.subscribe();
}

OrderedEventReceiver EventSender::subscribe_ordered(std::size_t capacity) const {
  if (!hub_) return {};
  auto [tx, rx] = bounded_channel<NetworkEvent>(std::max<std::size_t>(capacity, 1));
  std::lock_guard lock(hub_->mutex);
  hub_->ordered.push_back(std::make_shared<const BoundedSender<NetworkEvent>>(std::move(tx)));
  return std::move(rx);
}

void EventSender::send(NetworkEvent e) const {
  if (!hub_) return;
  const bool droppable = may_drop(e);
  const auto targets = hub_->ordered_now();
  hub_->to_broadcast(e, targets.empty());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    NetworkEvent value = copy_unless_last(e, i + 1 == targets.size());
    const bool open = droppable ? targets[i]->try_send(std::move(value)) != SendStatus::Closed
                                : targets[i]->send_past_capacity(std::move(value));
    if (!open) hub_->forget(targets[i]);
  }
}

asio::awaitable<void> EventSender::publish(NetworkEvent e) const {
  auto hub = hub_;  // the hub outlives this sender's copy while the event waits for room
  if (!hub) co_return;
  if (may_drop(e)) {
    send(std::move(e));
    co_return;
  }
  const auto targets = hub->ordered_now();
  hub->to_broadcast(e, targets.empty());
  for (std::size_t i = 0; i < targets.size(); ++i) {
    NetworkEvent value = copy_unless_last(e, i + 1 == targets.size());
    // try_send takes the value only when it queued it; otherwise it is still ours to wait with.
    const SendStatus status = targets[i]->try_send(std::move(value));
    bool open = status == SendStatus::Ok;
    if (status == SendStatus::Full) open = co_await targets[i]->send(std::move(value));
    if (!open) hub->forget(targets[i]);
  }
}

NetworkConfig default_network_config() {
  NetworkConfig config;
  config.store_path = token_store_path();
  return config;
}

void send_command(const NetworkHandle& handle, SupervisorCommand command) {
  // A closed queue (the supervisor is gone) drops the command and what it owns.
  (void)handle.commands.send(std::move(command));
}

void send_to_phone(const NetworkHandle& handle, Bytes frame) {
  send_command(handle, command::SendFrame{std::move(frame)});
}
void disconnect(const NetworkHandle& handle) { send_command(handle, command::Disconnect{}); }
void reconnect(const NetworkHandle& handle) { send_command(handle, command::Reconnect{}); }
void set_feature(const NetworkHandle& handle, protocol::Feature feature, bool enabled) {
  send_command(handle, command::SetFeature{feature, enabled});
}
void switch_camera(const NetworkHandle& handle) {
  send_command(handle, command::SwitchCamera{});
}
void forget_phone(const NetworkHandle& handle, std::string_view name) {
  send_command(handle, command::ForgetPhone{std::string(name)});
}
void connect_to(const NetworkHandle& handle, std::string_view host, std::uint16_t port) {
  send_command(handle, command::ConnectTo{std::string(host), port});
}

std::optional<std::string> streaming_phone(const NetworkHandle& handle) {
  if (!handle.streaming_phone) return std::nullopt;
  return handle.streaming_phone->get();
}

EventReceiver subscribe_events(const NetworkHandle& handle) { return handle.events.subscribe(); }

std::pair<std::string, std::string> load_pc_identity() {
  const TokenStore store = load_token_store(token_store_path());
  return {store.data.pc_id, store.data.pc_name};
}

std::vector<std::string> paired_phone_names() {
  return load_token_store(token_store_path()).token_phone_names();
}

void set_status(const StatusSender& status, const EventSender& events, ConnectionStatus value) {
  ConnectionStatus copy = value;
  // The watch is written before the event goes out, so a subscriber that reacts to the event
  // already finds the new value in the watch.
  (void)status.send(std::move(value));
  broadcast_event(events, event::Status{std::move(copy)});
}

void broadcast_event(const EventSender& events, NetworkEvent event) {
  events.send(std::move(event));
}

void publish_diagnostics(const DiagnosticsSender& diagnostics, ConnectionDiagnostics record) {
  (void)diagnostics.send(std::move(record));
}

QualityPreset quality_preset_for(std::uint32_t width, std::uint32_t height, std::uint32_t fps) {
  if (width == 1280 && height == 720 && fps == 30) return QualityPreset::Hd720;
  if (width == 1920 && height == 1080 && fps == 30) return QualityPreset::Hd1080;
  if (width == 1920 && height == 1080 && fps == 60) return QualityPreset::Hd1080At60;
  return QualityPreset::Automatic;
}

}  // namespace mw::net
