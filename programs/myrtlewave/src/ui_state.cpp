#include "mw/app/ui_state.hpp"

#include "features/preferences.hpp"
#include "mw/win/desktop.hpp"

namespace mw::app {

std::pair<UiHandle, Receiver<TrayCommand>> new_ui_handle() {
  auto [sender, receiver] = unbounded_channel<TrayCommand>();
  sender.close();
  return {UiHandle{}, std::move(receiver)};
}

void set_stats_rows(const UiHandle& ui, StatsRows rows) {
  ui.update([&](UiState& s) { s.stats_rows = std::move(rows); });
}

void ui_set_feature_state(const UiHandle& ui, std::optional<protocol::FeatureStateSnapshot> snapshot) {
  // The menu's "get the app" hint goes away for good once a phone has reported; written
  // before the lock so the tray never waits on the disk.
  if (snapshot && !load_devices().phone_connected_once)
    (void)update_devices([](Devices& d) { d.phone_connected_once = true; });
  ui.update([&](UiState& s) { s.phone_features = std::move(snapshot); });
}

void ui_set_viewers(const UiHandle& ui, std::vector<ViewerEntry> viewers, std::string tier) {
  ui.update([&](UiState& s) {
    s.viewers = std::move(viewers);
    s.quality_tier = std::move(tier);
  });
}

void ui_set_share_text(const UiHandle& ui, std::optional<std::string> text) {
  ui.update([&](UiState& s) { s.share_text = std::move(text); });
}

void ui_set_recording(const UiHandle& ui, bool on) {
  ui.update([&](UiState& s) { s.recording = on; });
}

void ui_set_autostart(const UiHandle& ui, bool on) {
  ui.update([&](UiState& s) { s.autostart = on; });
}

void ui_mark_file_received(const UiHandle& ui) {
  ui.update([](UiState& s) { s.file_received = true; });
}

void ui_set_preview_open(const UiHandle& ui, bool open) {
  ui.update([&](UiState& s) { s.preview_open = open; });
}

void ui_set_vcam_on(const UiHandle& ui, bool on) {
  ui.update([&](UiState& s) { s.vcam_on = on; });
}

void ui_set_phone_mic_playback(const UiHandle& ui, bool on) {
  ui.update([&](UiState& s) { s.phone_mic_playback = on; });
}

void post_to_tray(const UiHandle& ui, std::uint32_t message) {
  // The window may be destroyed between the read and the post; the post then fails, harmlessly.
  if (void* window = ui.window->window.load()) (void)win::post_message(static_cast<win::HWND>(window), message, 0, 0);
}

void request_share_window(const UiHandle& ui) { post_to_tray(ui, kWmShowShareWindow); }

void release_tray(const UiHandle& ui) {
  if (void* window = ui.window->window.exchange(nullptr)) (void)win::post_message(static_cast<win::HWND>(window), kWmTrayClose, 0, 0);
}

std::optional<std::pair<std::string, std::string>> take_pending_balloon(const UiHandle& ui) {
  std::optional<std::pair<std::string, std::string>> out;
  ui.update([&](UiState& s) { out = std::exchange(s.pending_balloon, std::nullopt); });
  return out;
}

ShareCodeState clone_share_code(const UiHandle& ui) {
  ShareCodeState out;
  ui.update([&](UiState& s) { out = s.share_code; });
  return out;
}

std::string clone_locked_text(const UiHandle& ui) {
  std::string out;
  ui.update([&](UiState& s) { out = s.status_report; });
  return out;
}

}  // namespace mw::app
