// The encoding tiers of a share, with the words that name them on every channel.
#pragma once

#include "mw/link_lines/records.hpp"

namespace mw::link {

using link_lines::QualityTier;
using link_lines::tier_from_word;
using link_lines::tier_word;

}  // namespace mw::link
