// Adaptive quality as a state machine: the room's quality task feeds it the viewers' summed
// counters once per window and applies the tier it decides. No clock and no I/O here: the
// caller passes the time (any steady origin) and sleeps until due().
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "mw/link/quality_tier.hpp"
#include "mw/link/settings.hpp"

namespace mw::link {

// Counts summed over every viewer in the table, ready or not.
struct FrameCounts {
  std::uint64_t sent = 0;
  std::uint64_t dropped = 0;
  std::uint64_t key_requests = 0;
  friend bool operator==(const FrameCounts&, const FrameCounts&) = default;
};

struct AdaptDecision {
  QualityTier tier = QualityTier::Auto;
  std::string reason;  // "adaptive: {} dropped of {} (>= {:.0}%) or {} keyframe requests ..."
  friend bool operator==(const AdaptDecision&, const AdaptDecision&) = default;
};

// The windows' judge (bad/good counts, settle countdown, stepped flag, adaptive tier).
class AdaptState {
 public:
  explicit AdaptState(const AdaptSettings& settings);

  // Judges one window's differences; a decided tier is already the adaptive tier on return.
  std::optional<AdaptDecision> judge(const FrameCounts& window);

  // A tier chosen by hand: the adaptive tier becomes it, the flag clears, the counts reset and
  // the next SETTLE windows are not judged.
  void manual_reset(QualityTier tier);

  QualityTier tier() const { return tier_; }
  bool stepped_by_adaptation() const { return stepped_; }
  std::uint32_t bad_windows() const { return bad_; }
  std::uint32_t good_windows() const { return good_; }
  std::uint32_t settle_countdown() const { return settle_; }

 private:
  double drop_pct_;
  std::uint64_t pli_;
  std::uint32_t bad_limit_;
  std::uint32_t recover_;
  std::uint32_t settle_limit_;
  std::uint32_t bad_ = 0;
  std::uint32_t good_ = 0;
  std::uint32_t settle_ = 0;
  bool stepped_ = false;
  QualityTier tier_ = QualityTier::Auto;
};

// This window's differences from running sums: a sum that went down (a viewer left) gives 0.
class WindowMeter {
 public:
  FrameCounts take(const FrameCounts& sums);

 private:
  FrameCounts previous_;
};

// One evaluated window.
struct WindowResult {
  FrameCounts window;
  std::string line;  // the "[adapt] window ..." line, always printed
  std::optional<AdaptDecision> decision;
};

// The whole quality loop without its sleep: windows fall due one window length after the
// previous evaluation (so they drift by the processing time, as the loop sleeps after working).
class QualityWindows {
 public:
  using Time = std::chrono::nanoseconds;

  QualityWindows(const AdaptSettings& settings, Time start);

  Time due() const { return due_; }
  std::chrono::nanoseconds window_length() const { return length_; }

  // Nothing before due(); else judges the window made of these sums. `current_tier` is the
  // room's applied tier (printed in the line).
  std::optional<WindowResult> evaluate(Time now, const FrameCounts& sums, QualityTier current_tier);

  AdaptState& state() { return state_; }
  const AdaptState& state() const { return state_; }

 private:
  std::chrono::nanoseconds length_;
  Time due_;
  WindowMeter meter_;
  AdaptState state_;
};

}  // namespace mw::link
