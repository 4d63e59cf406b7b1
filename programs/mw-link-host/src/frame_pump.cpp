// Pictures from the app to every viewer, and the quality task that watches what they lose.
//
// Tasks: `pump_frames`, one per run, started at start-up; ends when the app's frame channel
// closes. `write_viewer_frames`, one per viewer, started by its session; ends when its queue
// closes or a write fails. `run_quality_task`, one per run; lives as long as the process.
#include "mw/link/frame_pump.hpp"

// GCC 12 mistakes the coroutine frame's sized delete for a mismatched one.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>

#include "mw/base/log_text.hpp"
#include "mw/link/status_lines.hpp"
#include "mw/link/webrtc_stack.hpp"

namespace mw::link {

namespace asio = boost::asio;

// ---- frames --------------------------------------------------------------------------------

asio::awaitable<void> write_viewer_frames(Console& console, mw::Receiver<PacketList> queue,
                                          std::shared_ptr<ViewerPeer> peer) {
  for (;;) {
    auto packets = co_await queue.recv();
    if (!packets) co_return;
    auto written = co_await peer->write_video(*packets);
    if (!written) {
      console.err("[pump] viewer write failed: " + escape_for_log(written.error()));
      co_return;
    }
  }
}

asio::awaitable<void> pump_frames(std::shared_ptr<RoomState> room, mw::Receiver<PumpFrame> frames) {
  Console& console = *room->console;
  H264Packetizer packetizer(static_cast<std::uint16_t>(random_u32()));
  VideoRtpClock rtp_clock;
  std::uint64_t received = 0;
  std::uint64_t written = 0;
  auto last_report = mw::Clock::now();
  const auto& s = room->settings;
  for (;;) {
    auto frame = co_await frames.recv();
    if (!frame) {
      console.err("[pump] the app's frame channel closed");
      co_return;
    }
    ++received;
    const std::uint32_t timestamp = rtp_clock.timestamp_for(frame->timestamp_micros);
    auto packets = packetizer.packetize(*frame->unit, timestamp);
    if (!packets) {
      console.err("[pump] packetize failed: " + packets.error());
      continue;
    }
    bool drop = false;
    if (s.drop_every != 0) {
      std::optional<Clock::time_point> first;
      {
        std::lock_guard lock(room->attach_mutex);
        first = room->first_attach;
      }
      if (first) {
        const auto t = mw::Clock::now() - *first;
        const auto after = s.drop_after ? s.drop_after->to_chrono() : std::chrono::nanoseconds(0);
        if (s.drop_after && t < after) drop = false;
        else if (s.drop_for && t >= after + s.drop_for->to_chrono()) drop = false;
        else drop = received % s.drop_every == 0;
      }
    }
    const auto now = mw::Clock::now();
    for (const auto& link : snapshot_viewers(*room)) {
      if (!link->ready) continue;
      if (link->needs_key && !frame->key) {
        // The viewer cannot use this frame, so it counts as dropped; a key picture that has not
        // come within the retry time is asked for again, or the page would stay black.
        ++link->dropped;
        const Clock::time_point asked{Clock::duration(link->key_asked_at.load())};
        if (now - asked >= room->key_retry) ask_for_key_picture(*room, *link);
        continue;
      }
      if (drop) {
        ++link->dropped;
        ask_for_key_picture(*room, *link);
        continue;
      }
      if (frame->key) link->needs_key.exchange(false);
      auto copy = rewrite_for_viewer(*packets, timestamp, link->video_ssrc, link->video_payload_type,
                                     link->playout_delay_id);
      switch (link->frames.try_send(std::move(copy))) {
        case SendStatus::Ok: ++link->sent; break;
        case SendStatus::Full:
          ++link->dropped;
          ask_for_key_picture(*room, *link);
          console.err(fmt::format("[pump] viewer={} is behind; dropped this frame and asked for a key picture", link->viewer));
          break;
        case SendStatus::Closed: break;
      }
    }
    ++written;
    if (mw::Clock::now() - last_report >= std::chrono::seconds(5)) {
      last_report = mw::Clock::now();
      std::string list;
      std::size_t count = 0;
      for (const auto& link : snapshot_viewers(*room)) {
        if (count++) list += ", ";
        list += fmt::format("{}={}/{}", link->viewer, link->sent.load(), link->dropped.load());
      }
      console.out(fmt::format("[pump] framesWritten={} viewers={} [{}] (sent/dropped)", written, count, list));
    }
  }
}

asio::awaitable<void> run_quality_task(std::shared_ptr<RoomState> room) {
  WindowMeter meter;
  mw::Timer timer(co_await asio::this_coro::executor);
  for (;;) {
    timer.expires_after(room->settings.window.to_chrono());
    co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
    FrameCounts sums;
    for (const auto& link : snapshot_viewers(*room)) {
      sums.sent += link->sent.load();
      sums.dropped += link->dropped.load();
      sums.key_requests += link->key_requests.load();
    }
    const FrameCounts window = meter.take(sums);
    QualityTier tier;
    {
      std::lock_guard lock(room->quality_mutex);
      tier = room->current_tier;
    }
    room->console->out(format_adapt_window(window.sent, window.dropped, window.key_requests, tier));
    std::optional<AdaptDecision> decision;
    {
      std::lock_guard lock(room->adapt_mutex);
      decision = room->adapt.judge(window);
    }
    if (decision) co_await apply_quality_command(room, decision->tier, decision->reason);
  }
}


}  // namespace mw::link
