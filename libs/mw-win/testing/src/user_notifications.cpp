#include "mw/win/testing/user_notifications.hpp"

#include "machine.hpp"
#include "winrt_strings.hpp"

namespace mw::win::testing {

void script_notification_listener(const ListenerScript& script) {
  detail::current_machine()->notifications.with([&](NotificationState& s) {
    s.access = script.access;
    s.access_error = script.access_error;
    s.list_error = script.list_error;
    s.list_fails_at = script.list_fails_at;
    s.completion_delay = script.completion_delay;
  });
}

void set_toasts(const std::vector<ScriptedToast>& toasts) {
  detail::current_machine()->notifications.with([&](NotificationState& s) {
    s.toasts.clear();
    s.toasts_scripted = true;
    for (const auto& t : toasts) {
      s.toasts.push_back({t.id, t.creation_ticks, t.app_name, t.texts, t.failing, t.no_bindings});
    }
  });
}

std::vector<std::thread::id> async_completion_threads() {
  return detail::current_machine()->notifications.with([](NotificationState& s) { return s.completion_threads; });
}

std::size_t mta_usage() {
  return detail::current_machine()->notifications.with([](NotificationState& s) { return s.mta_usage; });
}

std::int64_t live_hstrings() { return detail::live_hstrings().load(); }

}  // namespace mw::win::testing
