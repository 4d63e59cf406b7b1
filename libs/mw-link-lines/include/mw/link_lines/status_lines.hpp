// The link host's status lines on its standard output that the main program acts on: the
// host's writers and the main program's reader. The reader takes each line only in the exact
// form the host writes, so that text a viewer managed to get echoed (escaped, inside a longer
// line) can never pass for a share code or a step of the host's start-up.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "mw/link_lines/records.hpp"

namespace mw::link_lines {

struct ViewerControl {
  std::uint64_t viewer = 0;
  bool may_control = false;
  friend bool operator==(const ViewerControl&, const ViewerControl&) = default;
};

// ---- the host's writers ---------------------------------------------------------------------
// "[ctl] viewers={count} [3:allow, 5:deny]"
std::string format_viewer_list(std::span<const ViewerControl> viewers);
// "[ctl] viewer={} canControl={} ({reason})"
std::string format_grant_line(std::uint64_t viewer, bool can_control, std::string_view reason);
// "[quality] tier={} ({reason})"
std::string format_quality_line(QualityTier tier, std::string_view reason);
// "[adapt] window sent={} dropped={} rate={:.1}% pli={} tier={}"
std::string format_adapt_window(std::uint64_t sent, std::uint64_t dropped, std::uint64_t pli,
                                QualityTier tier);
// "[input] channel '{label}' ordered={} maxRetransmits={}": a value not read is None, a read one
// Some(...); a retransmission limit is Some(Some(n)) or, when unlimited, Some(None). The label
// comes from a browser and is escaped.
std::string format_channel_line(std::string_view label, std::optional<bool> ordered,
                                std::optional<std::optional<std::uint16_t>> max_retransmits);
// "[host] no code yet: app 还没在送流 (waiting for the encoder on 127.0.0.1:{port})"
std::string no_code_yet_line(std::uint16_t app_port);
// "[host] the app is sending, profile-level-id={}"
std::string app_is_sending_line(std::string_view profile_level_id);
// "code={code}": the only line the main program takes a share code from.
std::string code_line(std::string_view room_code);
// "[host] code={code} retired"
std::string retired_line(std::string_view room_code);
inline constexpr std::string_view kSignalRetiredLine = "[host] the signal server retired the room";

// ---- the main program's reader ----------------------------------------------------------------
namespace status_line {
// "[ctl] viewers=N", with the viewers' rights when the list in brackets reads (else empty).
struct Viewers {
  std::uint64_t count = 0;
  std::vector<ViewerControl> list;
  bool operator==(const Viewers&) const = default;
};
// "[quality] tier=" and one of auto, smooth, clear.
struct Quality { QualityTier tier; bool operator==(const Quality&) const = default; };
// Exactly "code=" and four or more ASCII digits: the room is shared under that code.
struct Code { std::string code; bool operator==(const Code&) const = default; };
struct NoCodeYet { bool operator==(const NoCodeYet&) const = default; };
struct AppSending { bool operator==(const AppSending&) const = default; };
struct Retired { bool operator==(const Retired&) const = default; };
// Anything else: only kept for the share's line list.
struct Other { bool operator==(const Other&) const = default; };
}  // namespace status_line
using StatusLine = std::variant<status_line::Viewers, status_line::Quality, status_line::Code,
                                status_line::NoCodeYet, status_line::AppSending, status_line::Retired,
                                status_line::Other>;

// One line as read (line end removed).
StatusLine read_status_line(std::string_view line);

}  // namespace mw::link_lines
