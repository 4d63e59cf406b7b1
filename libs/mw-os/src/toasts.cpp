#include "mw/os/toasts.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <optional>
#include <string_view>

#include <fmt/format.h>

#include "mw/base/text.hpp"
#include "mw/win/events.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/process.hpp"

namespace mw::os {
namespace {

using win::ComPtr;
using win::HRESULT;

// An HSTRING owned for a scope.
class String {
 public:
  String() = default;
  String(const String&) = delete;
  String& operator=(const String&) = delete;
  ~String() { (void)win::WindowsDeleteString(s_); }
  win::HSTRING* put() {
    (void)win::WindowsDeleteString(s_);
    s_ = nullptr;
    return &s_;
  }
  std::string utf8() const {
    win::UINT32 length = 0;
    const auto* units = win::WindowsGetStringRawBuffer(s_, &length);
    return mw::utf16_to_utf8_lossy(mw::utf16_view(units, length));
  }

 private:
  win::HSTRING s_ = nullptr;
};

std::string error_text(HRESULT error) {
  auto text = win::format_message_from_system(static_cast<win::DWORD>(error));
  if (!text) return fmt::format("HRESULT 0x{:08X}", static_cast<std::uint32_t>(error));
  return std::string(mw::trim_white_space(mw::utf16_to_utf8_lossy(*text)));
}

// The completion handler of an operation: all it does is signal the event the caller waits on.
template <class T>
class SignalOnCompletion final : public win::IAsyncOperationCompletedHandler<T> {
 public:
  explicit SignalOnCompletion(win::HANDLE event) : event_(event) {}
  HRESULT QueryInterface(win::refiid riid, void** ppv) override {
    if (!ppv) return win::e_pointer;
    if (riid == win::iid_of<win::IUnknown> || riid == win::iid_of<win::IAsyncOperationCompletedHandler<T>>) {
      AddRef();
      *ppv = this;
      return win::s_ok;
    }
    *ppv = nullptr;
    return win::e_nointerface;
  }
  win::ULONG AddRef() override { return ++refs_; }
  win::ULONG Release() override {
    const win::ULONG n = --refs_;
    if (n == 0) delete this;
    return n;
  }
  HRESULT Invoke(win::IAsyncOperation<T>*, win::AsyncStatus) override {
    (void)win::set_event(event_);
    return win::s_ok;
  }

 private:
  ~SignalOnCompletion() = default;
  win::HANDLE event_;
  std::atomic<win::ULONG> refs_{1};
  win::ComObjectCounter counted_;
};

// Blocks until the operation has ended (without a time limit: Windows answers, or the user
// does) and takes its result; the operation's failure is the result's.
template <class T>
HRESULT wait_for_results(win::IAsyncOperation<T>* operation, T* results) {
  ComPtr<win::IAsyncInfo> info;
  if (HRESULT h = operation->QueryInterface(win::iid_of<win::IAsyncInfo>, info.put_void()); win::failed(h)) return h;
  win::AsyncStatus status{};
  if (HRESULT h = info->get_Status(&status); win::failed(h)) return h;
  if (status == win::AsyncStatus::Started) {
    const win::HANDLE event = win::create_event(true, false);
    if (event == win::NULL_HANDLE) return win::hresult_from_win32(win::get_last_error());
    auto handler = ComPtr<win::IAsyncOperationCompletedHandler<T>>::attach(new SignalOnCompletion<T>(event));
    if (HRESULT h = operation->put_Completed(handler.get()); win::failed(h)) {
      (void)win::close_handle(event);
      return h;
    }
    (void)win::wait_for_single_object(event, win::infinite);
    (void)win::close_handle(event);
  }
  return operation->GetResults(results);
}

std::expected<ComPtr<win::IUserNotificationListener>, HRESULT> current_listener() {
  const std::u16string_view name = win::kUserNotificationListenerClass;
  win::HSTRING class_id = nullptr;
  if (HRESULT h = win::WindowsCreateString(name.data(), static_cast<win::UINT32>(name.size()), &class_id);
      win::failed(h)) {
    return std::unexpected(h);
  }
  ComPtr<win::IUserNotificationListenerStatics> statics;
  HRESULT h = win::RoGetActivationFactory(class_id, win::iid_of<win::IUserNotificationListenerStatics>,
                                          statics.put_void());
  if (h == win::co_e_notinitialized) {
    // A thread that never joined an apartment uses the process's implicit one; it is joined
    // for the rest of the process's life, as the relay thread keeps using it.
    win::CO_MTA_USAGE_COOKIE cookie = nullptr;
    if (win::succeeded(win::CoIncrementMTAUsage(&cookie))) {
      h = win::RoGetActivationFactory(class_id, win::iid_of<win::IUserNotificationListenerStatics>,
                                      statics.put_void());
    }
  }
  (void)win::WindowsDeleteString(class_id);
  if (win::failed(h)) return std::unexpected(h);
  ComPtr<win::IUserNotificationListener> listener;
  if (h = statics->get_Current(listener.put()); win::failed(h) || !listener) {
    return std::unexpected(win::failed(h) ? h : win::e_pointer);
  }
  return listener;
}

// The toast's key: its id, else its creation time, else a shared key for toasts with neither.
std::string toast_key(win::IUserNotification* toast) {
  win::UINT32 id = 0;
  if (win::succeeded(toast->get_Id(&id))) return std::to_string(id);
  win::DateTime created;
  if (win::succeeded(toast->get_CreationTime(&created))) return fmt::format("anon-{}", created.UniversalTime);
  return "anon-unknown";
}

std::string app_name(win::IUserNotification* toast) {
  ComPtr<win::IAppInfo> app;
  ComPtr<win::IAppDisplayInfo> display;
  String name;
  if (win::failed(toast->get_AppInfo(app.put())) || !app) return {};
  if (win::failed(app->get_DisplayInfo(display.put())) || !display) return {};
  if (win::failed(display->get_DisplayName(name.put()))) return {};
  return name.utf8();
}

// The non-blank texts of the first binding, untrimmed, up to the first that cannot be read.
std::vector<std::string> toast_texts(win::IUserNotification* toast) {
  std::vector<std::string> texts;
  ComPtr<win::INotification> notification;
  ComPtr<win::INotificationVisual> visual;
  ComPtr<win::IVector<win::INotificationBinding*>> bindings;
  ComPtr<win::INotificationBinding> first;
  ComPtr<win::IVectorView<win::IAdaptiveNotificationText*>> elements;
  win::UINT32 count = 0;
  if (win::failed(toast->get_Notification(notification.put())) || !notification) return texts;
  if (win::failed(notification->get_Visual(visual.put())) || !visual) return texts;
  if (win::failed(visual->get_Bindings(bindings.put())) || !bindings) return texts;
  if (win::failed(bindings->GetAt(0, first.put())) || !first) return texts;
  if (win::failed(first->GetTextElements(elements.put())) || !elements) return texts;
  if (win::failed(elements->get_Size(&count))) return texts;
  for (win::UINT32 i = 0; i < count; ++i) {
    ComPtr<win::IAdaptiveNotificationText> element;
    String text;
    if (win::failed(elements->GetAt(i, element.put())) || !element) break;
    if (win::failed(element->get_Text(text.put()))) break;
    std::string utf8 = text.utf8();
    if (!mw::trim_white_space(utf8).empty()) texts.push_back(std::move(utf8));
  }
  return texts;
}

protocol::Notification build_notification(std::string app, std::vector<std::string> texts) {
  protocol::Notification n;
  n.app = std::move(app);
  if (texts.size() > 0) n.title = std::move(texts[0]);
  if (texts.size() > 1) n.subtitle = std::move(texts[1]);
  for (std::size_t i = 2; i < texts.size(); ++i) {
    if (i > 2) n.body += '\n';
    n.body += texts[i];
  }
  return n;
}

bool matches_any(const std::string& lowered_name, const std::vector<std::string>& entries) {
  for (const auto& entry : entries) {
    const std::string lowered = mw::to_lower(mw::trim_white_space(entry));
    if (!lowered.empty() && lowered_name.find(lowered) != std::string::npos) return true;
  }
  return false;
}

bool passes(const protocol::Notification& n, const RelayPolicy& policy) {
  if (!policy.enabled) return false;
  if (mw::trim_white_space(n.title).empty() && mw::trim_white_space(n.body).empty()) return false;
  const std::string_view app = mw::trim_white_space(n.app);
  if (app.empty()) return false;
  const std::string lowered = mw::to_lower(app);
  if (matches_any(lowered, policy.allowlist)) return true;
  return !matches_any(lowered, policy.denylist);
}

}  // namespace

bool SeenKeys::insert(std::string key) {
  if (contains(key)) return false;
  listed_.emplace(std::move(key), next_++);
  return true;
}

void SeenKeys::keep_listed(const std::set<std::string, std::less<>>& listed) {
  // A gone toast listed again is held as listed once more.
  for (auto it = gone_order_.begin(); it != gone_order_.end();) {
    if (listed.contains(*it)) {
      listed_.emplace(*it, next_++);
      gone_.erase(*it);
      it = gone_order_.erase(it);
    } else {
      ++it;
    }
  }
  std::vector<std::pair<std::uint64_t, std::string>> left;
  for (auto it = listed_.begin(); it != listed_.end();) {
    if (listed.contains(it->first)) {
      ++it;
      continue;
    }
    auto node = listed_.extract(it++);
    left.emplace_back(node.mapped(), std::move(node.key()));
  }
  std::sort(left.begin(), left.end());
  for (auto& [order, key] : left) {
    gone_.insert(key);
    gone_order_.push_back(std::move(key));
  }
  while (gone_order_.size() > kGoneCapacity) {
    gone_.erase(gone_order_.front());
    gone_order_.pop_front();
  }
}

ListenerAccess notification_listener_access() {
  auto listener = current_listener();
  if (!listener) return std::unexpected(std::string("UserNotificationListener::current failed"));
  ComPtr<win::IAsyncOperation<win::UserNotificationListenerAccessStatus>> request;
  win::UserNotificationListenerAccessStatus status{};
  HRESULT h = (*listener)->RequestAccessAsync(request.put());
  if (win::succeeded(h)) h = wait_for_results(request.get(), &status);
  if (win::failed(h)) return std::unexpected(fmt::format("RequestAccessAsync: {}", error_text(h)));
  if (status == win::UserNotificationListenerAccessStatus::Allowed) return AccessAllowed{std::move(*listener)};
  return AccessDenied{};
}

std::size_t read_toast_notifications(win::IUserNotificationListener* listener, SeenKeys& seen,
                                     const RelayPolicy& policy,
                                     const std::function<void(protocol::Notification)>& forward) {
  if (!policy.enabled) return 0;
  ComPtr<win::IAsyncOperation<win::IUserNotificationList*>> request;
  win::IUserNotificationList* raw_list = nullptr;
  HRESULT h = listener->GetNotificationsAsync(win::NotificationKinds::Toast, request.put());
  if (win::succeeded(h)) h = wait_for_results(request.get(), &raw_list);
  const auto list = ComPtr<win::IUserNotificationList>::attach(raw_list);
  if (win::succeeded(h) && !list) h = win::e_pointer;
  if (win::failed(h)) {
    fmt::print(stderr, "  notify: GetNotificationsAsync failed: {}\n", error_text(h));
    return 0;
  }

  std::size_t forwarded = 0;
  win::UINT32 count = 0;
  if (win::failed(list->get_Size(&count))) return 0;
  std::set<std::string, std::less<>> listed;
  bool complete = true;
  for (win::UINT32 i = 0; i < count; ++i) {
    ComPtr<win::IUserNotification> toast;
    if (win::failed(list->GetAt(i, toast.put())) || !toast) {
      complete = false;  // the walk ends quietly
      break;
    }
    std::string key = toast_key(toast.get());
    listed.insert(key);
    // Remembered before the filter: a toast the lists hold back now is not reconsidered later.
    if (!seen.insert(std::move(key))) continue;
    auto notification = build_notification(app_name(toast.get()), toast_texts(toast.get()));
    if (!passes(notification, policy)) continue;
    forward(std::move(notification));
    ++forwarded;
  }
  // Only a whole list tells which toasts are gone: after a broken walk, the keys not reached are
  // still held as listed.
  if (complete) seen.keep_listed(listed);
  return forwarded;
}

}  // namespace mw::os
