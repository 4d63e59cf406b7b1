#include "mw/link/quality_tier.hpp"

namespace mw::link {

std::string_view tier_word(QualityTier tier) {
  switch (tier) {
    case QualityTier::Clear: return "clear";
    case QualityTier::Auto: return "auto";
    case QualityTier::Smooth: return "smooth";
  }
  return "auto";
}

std::optional<QualityTier> tier_from_word(std::string_view word) {
  if (word == "clear") return QualityTier::Clear;
  if (word == "auto") return QualityTier::Auto;
  if (word == "smooth") return QualityTier::Smooth;
  return std::nullopt;
}

}  // namespace mw::link
