// The room settings read once from the environment at start-up, and the start-up status lines.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "mw/link/value_readers.hpp"
#include "mw/link_lines/status_lines.hpp"

namespace mw::link {

// A span of time as whole seconds and nanoseconds, wide enough for any millisecond setting.
struct HostDuration {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;

  static HostDuration from_millis(std::uint64_t ms) {
    return {ms / 1000, static_cast<std::uint32_t>(ms % 1000) * 1'000'000u};
  }
  // Saturates at the largest representable span.
  std::chrono::nanoseconds to_chrono() const;
  friend bool operator==(const HostDuration&, const HostDuration&) = default;
};

// The value in the largest of s, ms, µs, ns in which it is at least 1, with the fraction digits
// it needs: "2s", "1.5s", "100ms", "0ns".
std::string format_duration(HostDuration d);

struct AdaptSettings {
  HostDuration window = HostDuration::from_millis(2000);
  double drop_pct = 5.0;
  std::uint64_t pli = 6;
  std::uint32_t bad = 2;
  std::uint32_t recover = 5;
  std::uint32_t settle = 2;
  std::uint64_t queue_depth = 2;
  std::uint64_t drop_every = 0;
  std::optional<HostDuration> drop_for;
  std::optional<HostDuration> drop_after;
  friend bool operator==(const AdaptSettings&, const AdaptSettings&) = default;
};

// MYRTLEWAVE_LINK_ADAPT_*, MYRTLEWAVE_LINK_QUEUE_DEPTH and MYRTLEWAVE_LINK_DROP_*, each read
// once with its default and bounds.
AdaptSettings read_adapt_settings(const EnvLookup& env = process_env());

// ---- start-up lines, in the order they can appear ----------------------------------------
using link_lines::no_code_yet_line;  // the main program reads it
std::string_view first_app_line_rejected_line();  // standard error
std::string_view app_spoke_before_frame_line();   // standard error
using link_lines::app_is_sending_line;  // the main program reads it
std::string page_on_line(std::uint16_t page_port);
std::string cred_startup_line(std::string_view host_id, std::uint64_t remembered,
                              std::uint64_t revoked, std::string_view store_path);
std::string adapt_settings_line(const AdaptSettings& s);
std::string queue_depth_line(const AdaptSettings& s);
// Only when the pressure test is on (drop_every != 0).
std::optional<std::string> pressure_line(const AdaptSettings& s);
std::string input_mode_line(bool view_only);
std::string_view command_summary_line();
// `username` is the TURN user name as received; only the part before its first ':' is shown.
std::string turn_received_line(std::string_view username, std::string_view urls_joined);
using link_lines::code_line;  // the only line the main program takes a code from
std::string open_page_line(std::uint16_t page_port, std::string_view room_code);

// ---- start-up failures (the first words are what the main program looks for) -------------
std::string cannot_listen_for_app_message(std::uint16_t app_port);
std::string_view app_listener_failed_message();
std::string_view media_pump_gone_message();
std::string cannot_serve_page_message(std::uint16_t page_port);

}  // namespace mw::link
