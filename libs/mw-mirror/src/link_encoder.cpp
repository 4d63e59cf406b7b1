#include "mw/mirror/link_encoder.hpp"

#include <array>

namespace mw::mirror {
namespace {

// The three frame rates, then the three bitrates, by tier index.
constexpr std::array<std::uint32_t, 6> kTierRates = {30, 24, 20, 7'464'960, 4'147'200, 1'327'104};

std::size_t index_of(QualityTier tier) { return static_cast<std::size_t>(tier); }

std::optional<H264Encoder> tier_encoder(QualityTier tier) {
  auto made = new_link_encoder(tier_bitrate(tier), tier_frame_rate(tier));
  if (!made) return std::nullopt;
  return std::move(*made);
}

}  // namespace

std::uint32_t tier_frame_rate(QualityTier tier) { return kTierRates[index_of(tier)]; }
std::uint32_t tier_bitrate(QualityTier tier) { return kTierRates[index_of(tier) + 3]; }
std::uint32_t tier_max_edge(QualityTier tier) { return 1920 - 320 * static_cast<std::uint32_t>(index_of(tier)); }

std::string_view capture_target_word(const CaptureTarget& target) { return link_lines::target_kind_word(target.kind); }

LinkEncoderState new_tier_encoder(QualityTier tier) {
  LinkEncoderState state;
  state.tier = tier;
  state.encoder = tier_encoder(tier);
  return state;
}

void reset_link_encoder(LinkEncoderState& state) {
  auto fresh = tier_encoder(state.tier);
  state.encoder.reset();  // the old instance is uninitialised and destroyed first
  state.encoder = std::move(fresh);
  state.last_size.reset();
  state.key_frame_requested = true;
}

bool set_capture_target(LinkEncoderState& state, const CaptureTarget& target) {
  if (target == state.target) return false;
  state.target = target;
  reset_link_encoder(state);
  return true;
}

}  // namespace mw::mirror
