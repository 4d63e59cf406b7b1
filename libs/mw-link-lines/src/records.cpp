#include "mw/link_lines/records.hpp"

namespace mw::link_lines {

std::string_view tier_word(QualityTier tier) {
  switch (tier) {
    case QualityTier::Clear: return "clear";
    case QualityTier::Auto: return "auto";
    case QualityTier::Smooth: return "smooth";
  }
  return "auto";
}

std::optional<QualityTier> tier_from_word(std::string_view word) {
  for (auto t : {QualityTier::Clear, QualityTier::Auto, QualityTier::Smooth})
    if (tier_word(t) == word) return t;
  return std::nullopt;
}

std::string_view target_kind_word(CaptureTarget::Kind kind) {
  switch (kind) {
    case CaptureTarget::Kind::Desktop: return "desktop";
    case CaptureTarget::Kind::Current: return "current";
    case CaptureTarget::Kind::App: return "app";
  }
  return "desktop";
}

std::optional<std::uint64_t> parse_decimal_u64(std::string_view text) {
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const auto digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

}  // namespace mw::link_lines
