#include "mw/link_lines/status_lines.hpp"

#include <fmt/format.h>

#include <limits>

#include "mw/base/log_text.hpp"
#include "mw/base/text.hpp"

namespace mw::link_lines {
namespace {

bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string_view trim_start(std::string_view s) {
  const std::string_view t = trim_white_space(s);
  if (t.empty()) return {};
  return s.substr(static_cast<std::size_t>(t.data() - s.data()));
}

std::string_view leading_run(std::string_view s, bool (*pred)(char)) {
  std::size_t n = 0;
  while (n < s.size() && pred(s[n])) ++n;
  return s.substr(0, n);
}

constexpr std::string_view kViewers = "[ctl] viewers=";
constexpr std::string_view kQuality = "[quality] tier=";
constexpr std::string_view kCode = "code=";
constexpr std::string_view kNoCodeYet = "[host] no code yet: ";
constexpr std::string_view kAppSending = "[host] the app is sending, ";
constexpr std::string_view kRetiredStart = "[host] code=";
constexpr std::string_view kRetiredEnd = " retired";

// The bracketed "id:allow, id:deny" list; empty when any piece does not read. Ids are read as
// 32-bit numbers, as the tray keeps them.
std::vector<ViewerControl> read_viewer_list(std::string_view after_prefix) {
  const auto open = after_prefix.find('[');
  if (open == std::string_view::npos) return {};
  const auto close = after_prefix.find(']', open + 1);
  if (close == std::string_view::npos) return {};
  const std::string_view inner = trim_white_space(after_prefix.substr(open + 1, close - open - 1));
  if (inner.empty()) return {};
  std::vector<ViewerControl> out;
  std::size_t start = 0;
  for (;;) {
    const auto comma = inner.find(',', start);
    const std::string_view piece =
        trim_white_space(inner.substr(start, comma == std::string_view::npos ? inner.npos : comma - start));
    const auto colon = piece.find(':');
    if (colon == std::string_view::npos) return {};
    const auto id = parse_decimal_u64(trim_white_space(piece.substr(0, colon)));
    const std::string_view right = trim_white_space(piece.substr(colon + 1));
    if (!id || *id > std::numeric_limits<std::uint32_t>::max() || (right != "allow" && right != "deny")) return {};
    out.push_back(ViewerControl{*id, right == "allow"});
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return out;
}

}  // namespace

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
  const std::uint64_t total = sent > std::numeric_limits<std::uint64_t>::max() - dropped
                                  ? std::numeric_limits<std::uint64_t>::max()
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

std::string no_code_yet_line(std::uint16_t app_port) {
  return fmt::format("{}app 还没在送流 (waiting for the encoder on 127.0.0.1:{})", kNoCodeYet, app_port);
}

std::string app_is_sending_line(std::string_view profile_level_id) {
  return fmt::format("{}profile-level-id={}", kAppSending, escape_for_log(profile_level_id));
}

std::string code_line(std::string_view room_code) { return std::string(kCode) + escape_for_log(room_code); }

std::string retired_line(std::string_view room_code) {
  return fmt::format("{}{}{}", kRetiredStart, escape_for_log(room_code), kRetiredEnd);
}

StatusLine read_status_line(std::string_view line) {
  const std::string_view start = trim_start(line);

  // A viewer or quality line whose value does not read is an ordinary line.
  if (start.starts_with(kViewers)) {
    const std::string_view rest = start.substr(kViewers.size());
    const std::string_view digits = leading_run(rest, is_ascii_digit);
    if (!digits.empty()) {
      if (const auto count = parse_decimal_u64(digits)) return status_line::Viewers{*count, read_viewer_list(rest)};
    }
  }
  if (start.starts_with(kQuality)) {
    if (const auto tier = tier_from_word(leading_run(start.substr(kQuality.size()), is_ascii_letter)))
      return status_line::Quality{*tier};
  }

  // The rest are taken only in the exact form the host writes, from the start of the line: a
  // viewer's label or message that the host echoes sits behind its own prefix, escaped, and so
  // cannot replace the code or replay a step of the start-up.
  if (line.starts_with(kCode)) {
    const std::string_view code = line.substr(kCode.size());
    if (code.size() >= 4 && leading_run(code, is_ascii_digit).size() == code.size())
      return status_line::Code{std::string(code)};
  }
  if (line.starts_with(kNoCodeYet)) return status_line::NoCodeYet{};
  if (line.starts_with(kAppSending)) return status_line::AppSending{};
  if (line == kSignalRetiredLine || (line.starts_with(kRetiredStart) && line.ends_with(kRetiredEnd)))
    return status_line::Retired{};
  return status_line::Other{};
}

}  // namespace mw::link_lines
