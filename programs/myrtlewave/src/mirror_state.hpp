// The screen mirror's shared record and the main loop's controller of it: what is mirrored now
// (written by the mirror thread, read by the loop, the input engine and the element workers),
// the change counter that moves whenever the mirror target changes (the loop's session counter,
// so that a new phone session also makes earlier observations stale), and the element
// observer's ends.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "mw/base/channel.hpp"
#include "mw/net/network.hpp"
#include "mw/os/screen_ref.hpp"

namespace mw::app {

// A desktop rectangle in pixels.
struct MirrorRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
  bool operator==(const MirrorRect&) const = default;
};

struct MirrorShared {
  std::optional<MirrorRect> rect;               // what is mirrored now; none: nothing
  std::optional<std::string> target;            // the pinned window id; none: follow the front
  std::optional<std::string> mirrored_window;   // only while a single window is mirrored
  std::uint32_t max_edge = 1920;
  bool active = false;
  bool extended = false;
};

// The record behind its one lock.
struct MirrorSharedCell {
  std::mutex mutex;
  MirrorShared state;
};

// ---- element observer and press path ----------------------------------------------------------
// The observations the observer recorded, shared with the press path behind their own lock.
struct ObservationStoreCell {
  std::mutex mutex;
  os::ObservationStore store;
};
// -----------------------------------------------------------------------------------------------

struct MirrorController {
  // The element observer's page requests; the controller holds the only sender, so dropping it
  // ends the observer.
  Sender<std::uint64_t> observer_queue;
  net::NetworkHandle network;
  std::shared_ptr<MirrorSharedCell> shared = std::make_shared<MirrorSharedCell>();
  std::shared_ptr<std::atomic<bool>> stop = std::make_shared<std::atomic<bool>>(false);
  // Advanced whenever the mirror target changes (the loop's session counter).
  std::shared_ptr<std::atomic<std::uint64_t>> changes;
  std::optional<std::thread> thread;  // the running mirror thread

  // Runs `f` on the record under its lock.
  template <class F>
  auto with_shared(F&& f) const {
    std::lock_guard lock(shared->mutex);
    return f(shared->state);
  }

  // ---- element observer and press path ----
  std::shared_ptr<std::atomic<bool>> observer_stop = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<ObservationStoreCell> observations = std::make_shared<ObservationStoreCell>();
};

// The mirrored window and the change counter, read together under the record's lock.
struct MirrorSnapshot {
  std::optional<std::string> window;
  std::uint64_t changes = 0;
};
MirrorSnapshot mirror_snapshot(const MirrorController& controller);
// The desktop rectangle of what is mirrored now.
std::optional<MirrorRect> mirror_geometry(const MirrorController& controller);

}  // namespace mw::app
