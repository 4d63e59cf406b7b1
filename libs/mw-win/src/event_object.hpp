// Internal: the kernel object behind an event handle, so that wait_for_single_object can wait
// on it as on a process.
#pragma once

#include <condition_variable>
#include <mutex>

#include "handle_table.hpp"
#include "mw/win/error.hpp"

namespace mw::win::detail {

struct EventObject : KernelObject {
  EventObject(bool manual, bool initial) : manual_reset(manual), signalled(initial) {}
  std::mutex mutex;
  std::condition_variable changed;
  const bool manual_reset;
  bool signalled;
};

// True when the event was (or became) signalled within `ms` (infinite: without limit); an
// auto-reset event is unsignalled again by the wait that took it.
bool wait_event(EventObject& event, DWORD ms);

}  // namespace mw::win::detail
