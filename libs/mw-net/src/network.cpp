#include "mw/net/network.hpp"

#include "mw/net/token.hpp"

namespace mw::net {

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
  (void)events.send(std::move(event));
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
