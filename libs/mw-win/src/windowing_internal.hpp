// Internal: what the desktop's and the message box's calls share with this process's windows.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "machine.hpp"

namespace mw::win::detail {

// Whether `handle` is in the range of this process's own windows.
bool is_own_window_handle(std::uintptr_t handle);

// PostMessageW to one of this process's windows: queued for the window's thread.
bool post_to_own_window(Machine& machine, std::uintptr_t handle, UINT message, WPARAM w_param, LPARAM l_param);

// Dispatches the calling thread's posted messages until `answered` gives a value (a modal
// menu or box waiting for the script), and returns it.
int run_modal(Machine& machine, const std::function<std::optional<int>()>& answered);

// Dispatches the calling thread's posted messages and due timers without waiting (a quit
// request stays for GetMessageW); how many.
std::size_t dispatch_thread_messages(Machine& machine);

// What this process holds of the desktop, as a task manager counts it: its own windows, and its
// GDI objects (bitmaps, memory contexts, icons other than the stock one, and the fonts, brushes,
// pens and window contexts of its windows, stock objects aside).
struct OwnResourceCounts {
  std::size_t windows = 0;
  std::size_t gdi_objects = 0;
};
OwnResourceCounts own_resource_counts(Machine& machine);

}  // namespace mw::win::detail
