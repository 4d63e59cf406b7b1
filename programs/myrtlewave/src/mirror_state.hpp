// The state of the display mirror that the main loop, the mirror thread and the element workers
// share: what is mirrored and where it lies on the desktop, under one lock, and a change counter
// that moves whenever the mirrored target changes (the loop's session counter, so that a new
// phone session also makes earlier observations stale).
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace mw::app {

// A desktop rectangle in virtual-desktop pixels.
struct MirrorRect {
  double x = 0.0;
  double y = 0.0;
  double width = 0.0;
  double height = 0.0;
  bool operator==(const MirrorRect&) const = default;
};

struct MirrorShared {
  std::optional<MirrorRect> rect;               // what is mirrored now; none when nothing is
  std::optional<std::string> target;            // pinned window id; none: the frontmost window
  std::optional<std::string> mirrored_window;   // the single window mirrored now, if any
  std::uint32_t max_edge = 1920;
  bool active = false;
  bool extended = false;
};

struct MirrorController {
  std::shared_ptr<std::mutex> lock = std::make_shared<std::mutex>();
  std::shared_ptr<MirrorShared> shared = std::make_shared<MirrorShared>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Advanced whenever the mirrored target changes.
  std::shared_ptr<std::atomic<std::uint64_t>> changes;

  template <class F>
  auto with_shared(F&& f) const {
    std::lock_guard guard(*lock);
    return f(*shared);
  }
};

// A copy of `rect`.
inline std::optional<MirrorRect> mirror_geometry(const MirrorController& c) {
  return c.with_shared([](const MirrorShared& s) { return s.rect; });
}

// The mirrored window and the change counter, read together under the lock.
inline std::pair<std::optional<std::string>, std::uint64_t> mirror_snapshot(const MirrorController& c) {
  return c.with_shared([&](const MirrorShared& s) {
    return std::pair{s.mirrored_window, c.changes ? c.changes->load() : 0};
  });
}

}  // namespace mw::app
