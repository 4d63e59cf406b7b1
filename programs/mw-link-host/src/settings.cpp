#include "mw/link/settings.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <limits>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link {

std::chrono::nanoseconds HostDuration::to_chrono() const {
  constexpr auto max = std::numeric_limits<std::int64_t>::max();
  if (secs > static_cast<std::uint64_t>(max / 1'000'000'000 - 1)) return std::chrono::nanoseconds(max);
  return std::chrono::nanoseconds(static_cast<std::int64_t>(secs) * 1'000'000'000 + nanos);
}

std::string format_duration(HostDuration d) { return duration_text(d.secs, d.nanos); }

AdaptSettings read_adapt_settings(const EnvLookup& env) {
  AdaptSettings s;
  const auto u32_at_most = [](std::uint64_t v, std::uint64_t lo, std::uint64_t hi) {
    return static_cast<std::uint32_t>(std::clamp(v, lo, hi));
  };
  const std::uint64_t window_ms = env_u64("MYRTLEWAVE_LINK_ADAPT_WINDOW_MS", 2000, env);
  s.window = HostDuration::from_millis(std::clamp<std::uint64_t>(window_ms, 100, 60000));
  s.drop_pct = std::clamp(env_f64("MYRTLEWAVE_LINK_ADAPT_DROP_PCT", 5.0, env), 0.1, 100.0);
  s.pli = env_u64("MYRTLEWAVE_LINK_ADAPT_PLI", 6, env);
  s.bad = u32_at_most(env_u64("MYRTLEWAVE_LINK_ADAPT_BAD", 2, env), 1, 100);
  s.recover = u32_at_most(env_u64("MYRTLEWAVE_LINK_ADAPT_RECOVER", 5, env), 1, 100);
  s.settle = u32_at_most(env_u64("MYRTLEWAVE_LINK_ADAPT_SETTLE", 2, env), 0, 100);
  s.queue_depth = std::clamp<std::uint64_t>(env_u64("MYRTLEWAVE_LINK_QUEUE_DEPTH", 2, env), 1, 8);
  s.drop_every = env_u64("MYRTLEWAVE_LINK_DROP_EVERY", 0, env);
  if (auto ms = env_u64("MYRTLEWAVE_LINK_DROP_FOR_MS", 0, env); ms != 0)
    s.drop_for = HostDuration::from_millis(ms);
  if (auto ms = env_u64("MYRTLEWAVE_LINK_DROP_AFTER_MS", 0, env); ms != 0)
    s.drop_after = HostDuration::from_millis(ms);
  return s;
}

std::string_view first_app_line_rejected_line() {
  return "[host] first app line rejected; still not sending";
}

std::string_view app_spoke_before_frame_line() {
  return "[host] app said something other than a frame before its first frame; still not sending";
}

std::string page_on_line(std::uint16_t page_port) {
  return fmt::format("[host] page on http://127.0.0.1:{}/", page_port);
}

std::string cred_startup_line(std::string_view host_id, std::uint64_t remembered, std::uint64_t revoked,
                              std::string_view store_path) {
  return fmt::format("[cred] identity={} remembered={} revoked={} store={}", escape_for_log(host_id),
                     remembered, revoked, escape_for_log(store_path));
}

std::string adapt_settings_line(const AdaptSettings& s) {
  return fmt::format("[adapt] window={} drop>={:.1f}% pli>={} bad={} recover={} settle={}",
                     format_duration(s.window), s.drop_pct, s.pli, s.bad, s.recover, s.settle);
}

std::string queue_depth_line(const AdaptSettings& s) {
  return fmt::format("[adapt] viewer queue depth={} frame(s)", s.queue_depth);
}

std::optional<std::string> pressure_line(const AdaptSettings& s) {
  if (s.drop_every == 0) return std::nullopt;
  return fmt::format(
      "[pressure] dropping one frame in {} for {} after the first viewer attaches (+{} delay)",
      s.drop_every, s.drop_for ? format_duration(*s.drop_for) : std::string("the rest of the run"),
      s.drop_after ? format_duration(*s.drop_after) : std::string("no"));
}

std::string input_mode_line(bool view_only) {
  return std::string("[host] input: ") +
         (view_only ? "view-only requested (the page will be told to watch, not drive)"
                    : "control requested (the page may click, type and scroll)");
}

std::string_view command_summary_line() {
  return "[ctl] commands on stdin: list | allow <id> | deny <id> | kick <id> | creds | revoke <n> | "
         "quality clear|auto|smooth";
}

std::string turn_received_line(std::string_view username, std::string_view urls_joined) {
  const auto colon = username.find(':');
  const std::string_view expires = colon == std::string_view::npos ? username : username.substr(0, colon);
  return fmt::format("[turn] relay credential received, expires at {} (unix) urls={}",
                     escape_for_log(expires), escape_for_log(urls_joined));
}

std::string open_page_line(std::uint16_t page_port, std::string_view room_code) {
  return fmt::format("[host] open http://127.0.0.1:{}/?code={} (or type the code there)", page_port,
                     escape_for_log(room_code));
}

std::string cannot_listen_for_app_message(std::uint16_t app_port) {
  return fmt::format("cannot listen for the app on 127.0.0.1:{}", app_port);
}
std::string_view app_listener_failed_message() { return "the app listener failed"; }
std::string_view media_pump_gone_message() { return "the media pump is gone"; }
std::string cannot_serve_page_message(std::uint16_t page_port) {
  return fmt::format("cannot serve the page on 127.0.0.1:{}", page_port);
}

}  // namespace mw::link
