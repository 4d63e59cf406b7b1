// The user's notification listener: its access answer, the toasts it lists (any field of which
// can fail to read), failures of its two requests, and where they completed.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mw/win/user_notifications.hpp"

namespace mw::win::testing {

struct ScriptedToast {
  UINT32 id = 0;
  std::int64_t creation_ticks = 0;
  std::u16string app_name;
  // The binding's text elements in order; a nullopt element fails when its text is read.
  std::vector<std::optional<std::u16string>> texts;
  // Reads that fail with e_fail: "id", "creation_time", "app_info", "display_info",
  // "display_name", "notification", "visual", "bindings", "first_binding", "text_elements".
  std::set<std::string, std::less<>> failing;
  bool no_bindings = false;  // the visual has an empty list of bindings
};

struct ListenerScript {
  UserNotificationListenerAccessStatus access = UserNotificationListenerAccessStatus::Allowed;
  HRESULT access_error = s_ok;  // the access request ends in this error
  HRESULT list_error = s_ok;    // the list request ends in this error
  std::optional<std::size_t> list_fails_at;  // reading the list's item at this index fails
  // How long each request takes to end on its own thread (0: it may end before the caller
  // registers its handler).
  std::chrono::milliseconds completion_delay{5};
};

void script_notification_listener(const ListenerScript& script);
// The toasts every later list request returns.
void set_toasts(const std::vector<ScriptedToast>& toasts);
// The threads on which the requests ended, in order.
std::vector<std::thread::id> async_completion_threads();
// How often the process joined the implicit multithreaded apartment, less its departures.
std::size_t mta_usage();
// HSTRINGs made and not deleted in this process.
std::int64_t live_hstrings();

}  // namespace mw::win::testing
