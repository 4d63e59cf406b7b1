#include "mw/link/status_lines.hpp"

#include <fmt/format.h>

#include <limits>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link {

std::string format_viewer_list(std::span<const ViewerControl> viewers) {
  std::string entries;
  for (const auto& v : viewers) {
    if (!entries.empty()) entries += ", ";
    entries += fmt::format("{}:{}", v.viewer, v.may_control ? "allow" : "deny");
  }
  return fmt::format("[ctl] viewers={} [{}]", viewers.size(), entries);
}

std::string format_grant_line(std::uint64_t viewer, bool can_control, std::string_view reason) {
  return fmt::format("[ctl] viewer={} canControl={} ({})", viewer, can_control, reason);
}

std::string format_quality_line(QualityTier tier, std::string_view reason) {
  return fmt::format("[quality] tier={} ({})", tier_word(tier), reason);
}

std::string format_adapt_window(std::uint64_t sent, std::uint64_t dropped, std::uint64_t pli,
                                QualityTier tier) {
  const std::uint64_t total =
      sent > std::numeric_limits<std::uint64_t>::max() - dropped ? std::numeric_limits<std::uint64_t>::max()
                                                                 : sent + dropped;
  const double rate = total == 0 ? 0.0 : static_cast<double>(dropped) * 100.0 / static_cast<double>(total);
  return fmt::format("[adapt] window sent={} dropped={} rate={:.1f}% pli={} tier={}", sent, dropped, rate,
                     pli, tier_word(tier));
}

std::string format_channel_line(std::string_view label, std::optional<bool> ordered,
                                std::optional<std::optional<std::uint16_t>> max_retransmits) {
  const std::string ordered_text = ordered ? fmt::format("Some({})", *ordered) : "None";
  std::string retransmits_text = "None";
  if (max_retransmits)
    retransmits_text = *max_retransmits ? fmt::format("Some(Some({}))", **max_retransmits) : "Some(None)";
  return fmt::format("[input] channel '{}' ordered={} maxRetransmits={}", escape_for_log(label),
                     ordered_text, retransmits_text);
}

}  // namespace mw::link
