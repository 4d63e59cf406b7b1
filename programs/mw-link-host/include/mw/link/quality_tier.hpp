// The encoding tiers of a share, with the words that name them on every channel.
#pragma once

#include <optional>
#include <string_view>

namespace mw::link {

enum class QualityTier { Clear, Auto, Smooth };

// "clear", "auto", "smooth".
std::string_view tier_word(QualityTier tier);
// Exact, case-sensitive.
std::optional<QualityTier> tier_from_word(std::string_view word);

}  // namespace mw::link
