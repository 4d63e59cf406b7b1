// Reading the user's toast notifications for the notification relay, which mirrors them onto
// the phone.
//
// Access is asked for once, when the relay starts; each poll then reads the toasts Windows
// still holds, hands over the ones not seen before that the relay's lists let through, and
// remembers every key it met (forwarded or not), so a toast is considered exactly once.
#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <set>
#include <string>
#include <variant>
#include <vector>

#include "mw/protocol/system_messages.hpp"
#include "mw/win/user_notifications.hpp"

namespace mw::os {

struct AccessAllowed {
  win::ComPtr<win::IUserNotificationListener> listener;
};
struct AccessDenied {};
// Allowed with the listener, denied, or a failure text.
using ListenerAccess = std::expected<std::variant<AccessAllowed, AccessDenied>, std::string>;

// The relay's settings for one poll. An app name matching an allowlist entry is forwarded even
// when a denylist entry matches it too; an entry matches when, trimmed and lower-cased, it
// occurs in the trimmed, lower-cased app name; an empty or blank entry matches nothing.
struct RelayPolicy {
  std::vector<std::string> denylist;
  std::vector<std::string> allowlist;
  bool enabled = false;
};

// The keys of every toast the relay has met; kept for the relay's whole life, only added to.
using SeenKeys = std::set<std::string, std::less<>>;

// Gets the listener and asks for access, blocking until Windows answers (the first time it may
// ask the user). Runs COM calls on the calling thread, which keeps the listener.
ListenerAccess notification_listener_access();

// One poll: the number of notifications handed to `forward`, which is called on this thread.
std::size_t read_toast_notifications(win::IUserNotificationListener* listener, SeenKeys& seen,
                                     const RelayPolicy& policy,
                                     const std::function<void(protocol::Notification)>& forward);

}  // namespace mw::os
