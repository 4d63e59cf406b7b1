// Reading the user's toast notifications for the notification relay, which mirrors them onto
// the phone.
//
// Access is asked for once, when the relay starts; each poll then reads the toasts Windows
// still holds, hands over the ones not seen before that the relay's lists let through, and
// remembers every key it met (forwarded or not), so a toast is considered exactly once while
// Windows holds it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <initializer_list>
#include <string_view>
#include <expected>
#include <functional>
#include <map>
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

// The keys of the toasts the relay has met. A key stays held for as long as Windows still lists
// its toast, however many toasts that is: forgetting a listed key would make its toast count as
// new on the next poll and go to the phone again. Keys whose toasts are no longer listed are
// kept too, the newest 512 of them (oldest forgotten first), so a toast that comes back soon
// with the same key is not sent twice, while the memory stays bounded by what Windows holds.
class SeenKeys {
 public:
  static constexpr std::size_t kGoneCapacity = 512;
  SeenKeys() = default;
  SeenKeys(std::initializer_list<std::string> keys) {
    for (const auto& k : keys) insert(k);
  }
  // True when the key was new (and is now held as listed).
  bool insert(std::string key);
  bool contains(std::string_view key) const { return listed_.contains(key) || gone_.contains(key); }
  // After a complete walk of the list: `listed` is every key it met. The listed keys are held as
  // listed; the others join the keys of gone toasts.
  void keep_listed(const std::set<std::string, std::less<>>& listed);
  std::size_t size() const { return listed_.size() + gone_.size(); }
  bool empty() const { return size() == 0; }
  friend bool operator==(const SeenKeys& a, const SeenKeys& b) {
    return a.listed_ == b.listed_ && a.gone_order_ == b.gone_order_;
  }

 private:
  // Listed keys with the order they were first met in, which is the order they leave in.
  std::map<std::string, std::uint64_t, std::less<>> listed_;
  std::uint64_t next_ = 0;
  std::set<std::string, std::less<>> gone_;
  std::deque<std::string> gone_order_;  // oldest first
};

// Gets the listener and asks for access, blocking until Windows answers (the first time it may
// ask the user). Runs COM calls on the calling thread, which keeps the listener.
ListenerAccess notification_listener_access();

// One poll: the number of notifications handed to `forward`, which is called on this thread.
std::size_t read_toast_notifications(win::IUserNotificationListener* listener, SeenKeys& seen,
                                     const RelayPolicy& policy,
                                     const std::function<void(protocol::Notification)>& forward);

}  // namespace mw::os
