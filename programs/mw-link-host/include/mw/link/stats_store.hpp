// The one-slot mailbox behind "/stats": the last body a client posted, as text.
#pragma once

#include <mutex>
#include <optional>
#include <string>

namespace mw::link {

class StatsSlot {
 public:
  // A copy of the stored text; nothing before the first post.
  std::optional<std::string> snapshot() const {
    std::lock_guard lock(mutex_);
    return text_;
  }
  // Replaces the stored text.
  void store(std::string text) {
    std::lock_guard lock(mutex_);
    text_ = std::move(text);
  }

 private:
  mutable std::mutex mutex_;
  std::optional<std::string> text_;
};

using StatsStore = StatsSlot;

inline std::optional<std::string> stats_snapshot(const StatsSlot& slot) { return slot.snapshot(); }
inline void store_stats(StatsSlot& slot, std::string text) { slot.store(std::move(text)); }

}  // namespace mw::link
