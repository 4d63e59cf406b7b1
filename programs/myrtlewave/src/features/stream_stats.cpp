#include "features/stream_stats.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "features/speaker.hpp"
#include "mw/app/language.hpp"
#include "selfcheck_win.hpp"

namespace mw::app {

void StreamStats::on(AppContext& app, const net::event::Audio&) {
  ++audio_packets;
  if (audio_packets % 100 != 0) return;
  app.output.out(fmt::format("  audio packets received: {}", audio_packets));
  if (audio_dropped_packets > audio_dropped_told) {
    audio_dropped_told = audio_dropped_packets;
    app.output.out(fmt::format("  audio packets dropped to keep the delay down: {} ({} ms)", audio_dropped_packets,
                               audio_dropped_ms));
  }
}

void StreamStats::on(AppContext& app, const net::event::Touch& e) {
  record_pointer(*this, e.touch);
  store_status_snapshot(*this);
  last_phone_input_micros.store(unix_micros_now());
  ++touch_events;
  if (touch_events % 30 == 0) app.output.out(fmt::format("  touch events received: {}", touch_events));
}

void StreamStats::on(AppContext& app, const net::event::Key& e) {
  record_key(*this, e.key);
  store_status_snapshot(*this);
  last_phone_input_micros.store(unix_micros_now());
  ++key_events;
  const auto now = Clock::now();
  if (now - key_logged_at > std::chrono::seconds(2)) {
    key_logged_at = now;
    app.output.out(fmt::format("  key events received: {}", key_events));
  }
}

void StreamStats::on(AppContext& app, const net::event::RoundTrip& e) {
  push_latency(*this, e.ms);
  publish_rows(app);
}

void StreamStats::on(AppContext& app, const net::event::FeatureState& e) {
  if (!e.state.camera_on) set_camera_text(*this, std::string(pick_text("off", "已关闭")));
  publish_rows(app);
}

void StreamStats::on(const net::event::Media& e) {
  if (e.kind != protocol::FrameKind::Video) return;
  count_frame(*this, e.data.size());
  note_frame(*this);
}

void StreamStats::take_desktop_notes(AppContext& app, DesktopFeature& desktop) {
  // Taken, not copied: a phone repeating a command this PC cannot do must not grow the
  // desktop's lists for the whole run.
  for (auto& text : std::exchange(desktop.attention, {})) add_attention(*this, std::move(text));
  const auto refused = std::exchange(desktop.refused_actions, {});
  for (const auto& name : refused) add_unavailable(*this, name);
  // A failed open shows with the next rebuild; a refused command rebuilds the rows now.
  if (!refused.empty()) publish_rows(app);
}

void StreamStats::publish_rows(AppContext& app) const {
  set_stats_rows(app.ui, build_stats_rows(*this, speaker_status_of(current_speaker_health())));
}

void StreamStats::print_totals(AppContext& app, std::uint64_t media_units, std::uint64_t video_bytes) const {
  // The running totals (video units count SPS and PPS too); the periodic lines only show every
  // 150th unit or 100th packet.
  app.output.out(fmt::format("  {} {} video units ({} bytes), {} audio packets, {} touch events, {} key events; "
                             "{} audio packets dropped to keep the delay down ({} ms)",
                             pick_text("received so far:", "已接收："), media_units, video_bytes, audio_packets,
                             touch_events, key_events, audio_dropped_packets, audio_dropped_ms));
}

}  // namespace mw::app
