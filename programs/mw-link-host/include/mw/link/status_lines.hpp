// Status lines that the room, the quality task and the viewers' channel tasks share.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "mw/link/quality_tier.hpp"

namespace mw::link {

struct ViewerControl {
  std::uint64_t viewer = 0;
  bool may_control = false;
};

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

}  // namespace mw::link
