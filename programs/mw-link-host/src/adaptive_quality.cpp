#include "mw/link/adaptive_quality.hpp"

#include <fmt/format.h>

#include <limits>

#include "mw/link/status_lines.hpp"

namespace mw::link {
namespace {

std::uint64_t sat_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max()
                                                           : a + b;
}
std::uint32_t sat_inc(std::uint32_t a) {
  return a == std::numeric_limits<std::uint32_t>::max() ? a : a + 1;
}
std::uint64_t diff_or_zero(std::uint64_t now, std::uint64_t before) {
  return now >= before ? now - before : 0;
}

}  // namespace

AdaptState::AdaptState(const AdaptSettings& s)
    : drop_pct_(s.drop_pct),
      pli_(s.pli),
      bad_limit_(s.bad),
      recover_(s.recover),
      settle_limit_(s.settle) {}

void AdaptState::manual_reset(QualityTier tier) {
  tier_ = tier;
  stepped_ = false;
  bad_ = 0;
  good_ = 0;
  settle_ = settle_limit_;
}

std::optional<AdaptDecision> AdaptState::judge(const FrameCounts& w) {
  if (settle_ > 0) {
    --settle_;
    return std::nullopt;
  }
  const std::uint64_t total = sat_add(w.sent, w.dropped);
  if (total == 0) return std::nullopt;

  const bool bad = static_cast<double>(w.dropped) * 100.0 / static_cast<double>(total) >= drop_pct_ ||
                   w.key_requests >= pli_;
  std::optional<QualityTier> decided;
  if (bad) {
    bad_ = sat_inc(bad_);
    good_ = 0;
    if (bad_ >= bad_limit_) {
      bad_ = 0;
      std::optional<QualityTier> target;
      if (tier_ == QualityTier::Clear) target = QualityTier::Auto;
      if (tier_ == QualityTier::Auto) target = QualityTier::Smooth;
      if (target) {
        tier_ = *target;
        stepped_ = true;
        settle_ = settle_limit_;
        decided = target;
      }
    }
  } else {
    bad_ = 0;
    good_ = sat_inc(good_);
    // Recovery only undoes adaptive steps, and never goes above auto.
    if (stepped_ && tier_ != QualityTier::Auto && good_ >= recover_) {
      good_ = 0;
      stepped_ = false;
      tier_ = QualityTier::Auto;
      settle_ = settle_limit_;
      decided = QualityTier::Auto;
    }
  }
  if (!decided) return std::nullopt;
  return AdaptDecision{
      *decided,
      fmt::format("adaptive: {} dropped of {} (>= {:.0f}%) or {} keyframe requests (>= {}) for {} "
                  "window(s)",
                  w.dropped, total, drop_pct_, w.key_requests, pli_, bad_limit_)};
}

FrameCounts WindowMeter::take(const FrameCounts& sums) {
  FrameCounts window{diff_or_zero(sums.sent, previous_.sent),
                     diff_or_zero(sums.dropped, previous_.dropped),
                     diff_or_zero(sums.key_requests, previous_.key_requests)};
  previous_ = sums;
  return window;
}

QualityWindows::QualityWindows(const AdaptSettings& settings, Time start)
    : length_(settings.window.to_chrono()), due_(start + length_), state_(settings) {}

std::optional<WindowResult> QualityWindows::evaluate(Time now, const FrameCounts& sums,
                                                     QualityTier current_tier) {
  if (now < due_) return std::nullopt;
  WindowResult result;
  result.window = meter_.take(sums);
  result.line = format_adapt_window(result.window.sent, result.window.dropped,
                                    result.window.key_requests, current_tier);
  result.decision = state_.judge(result.window);
  // The next window starts after this one's work, as the loop's sleep does.
  due_ = now + length_;
  return result;
}

}  // namespace mw::link
