// Reading the user's toast notifications for the notification relay, which mirrors them onto
// the phone.
//
// Access is asked for once, when the relay starts; each poll then reads the toasts Windows
// still holds, hands over the ones not seen before that the relay's lists let through, and
// remembers every key it met (forwarded or not), so a toast is considered exactly once.
#pragma once

#include <cstddef>
#include <deque>
#include <initializer_list>
#include <string_view>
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

// The keys of the toasts the relay has met, the newest 512: when a 513th arrives the oldest is
// forgotten (its toast, if Windows still lists it, counts as new again).
class SeenKeys {
 public:
  static constexpr std::size_t kCapacity = 512;
  SeenKeys() = default;
  SeenKeys(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) insert(k);
  }
  // True when the key was new (and is now held).
  bool insert(std::string key);
  bool contains(std::string_view key) const { return set_.find(key) != set_.end(); }
  std::size_t size() const { return order_.size(); }
  bool empty() const { return order_.empty(); }
  friend bool operator==(const SeenKeys& a, const SeenKeys& b) { return a.order_ == b.order_; }

 private:
  std::set<std::string, std::less<>> set_;
  std::deque<std::string> order_;  // oldest first
};

// Gets the listener and asks for access, blocking until Windows answers (the first time it may
// ask the user). Runs COM calls on the calling thread, which keeps the listener.
ListenerAccess notification_listener_access();

// One poll: the number of notifications handed to `forward`, which is called on this thread.
std::size_t read_toast_notifications(win::IUserNotificationListener* listener, SeenKeys& seen,
                                     const RelayPolicy& policy,
                                     const std::function<void(protocol::Notification)>& forward);

}  // namespace mw::os
