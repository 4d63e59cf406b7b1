#include "features/stream_stats.hpp"

#include <fmt/format.h>

#include "mw/app/language.hpp"

namespace mw::app {

void StreamStats::on(AppContext& app, const net::event::Audio&) {
  ++audio_packets;
  if (audio_packets % 100 == 0) app.output.out(fmt::format("  audio packets received: {}", audio_packets));
}

void StreamStats::on(AppContext& app, const net::event::Touch&) {
  last_phone_input_micros.store(unix_micros_now());
  ++touch_events;
  if (touch_events % 30 == 0) app.output.out(fmt::format("  touch events received: {}", touch_events));
}

void StreamStats::on(AppContext& app, const net::event::Key&) {
  last_phone_input_micros.store(unix_micros_now());
  ++key_events;
  const auto now = Clock::now();
  if (now - key_logged_at > std::chrono::seconds(2)) {
    key_logged_at = now;
    app.output.out(fmt::format("  key events received: {}", key_events));
  }
}

void StreamStats::print_totals(AppContext& app, std::uint64_t media_units, std::uint64_t video_bytes) const {
  // The running totals (video units count SPS and PPS too); the periodic lines only show every
  // 150th unit or 100th packet.
  app.output.out(fmt::format("  {} {} video units ({} bytes), {} audio packets, {} touch events, {} key events",
                             pick_text("received so far:", "已接收："), media_units, video_bytes, audio_packets,
                             touch_events, key_events));
}

}  // namespace mw::app
