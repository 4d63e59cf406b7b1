#include "mw/win/events.hpp"

#include <chrono>

#include "event_object.hpp"
#include "machine.hpp"
#include "mw/win/process.hpp"

namespace mw::win {
namespace detail {

bool wait_event(EventObject& event, DWORD ms) {
  std::unique_lock lock(event.mutex);
  auto ready = [&] { return event.signalled; };
  if (ms == infinite) {
    event.changed.wait(lock, ready);
  } else if (!event.changed.wait_for(lock, std::chrono::milliseconds(ms), ready)) {
    return false;
  }
  if (!event.manual_reset) event.signalled = false;
  return true;
}

}  // namespace detail

namespace {

bool change(std::string_view call, HANDLE handle, bool signalled) {
  if (auto code = detail::enter_call(call)) {
    set_last_error(*code);
    return false;
  }
  auto event = detail::find_handle_as<detail::EventObject>(handle);
  if (!event) {
    set_last_error(error_invalid_handle);
    return false;
  }
  {
    std::lock_guard lock(event->mutex);
    event->signalled = signalled;
  }
  if (signalled) event->changed.notify_all();
  return true;
}

}  // namespace

HANDLE create_event(bool manual_reset, bool initial_state) {
  if (auto code = detail::enter_call("create_event")) {
    set_last_error(*code);
    return NULL_HANDLE;
  }
  return detail::insert_handle(std::make_shared<detail::EventObject>(manual_reset, initial_state));
}

bool set_event(HANDLE event) { return change("set_event", event, true); }
bool reset_event(HANDLE event) { return change("reset_event", event, false); }

}  // namespace mw::win
