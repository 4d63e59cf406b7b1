// The Windows Runtime subset and the user's notification listener, answering from the
// machine's NotificationState.
#include <atomic>
#include <mutex>
#include <thread>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "com_object.hpp"
#include "mw/win/environment.hpp"
#include "private_files.hpp"
#include "utf16.hpp"
#include "desktop_log.hpp"
#include "machine.hpp"
#include "mw/win/user_notifications.hpp"
#include "mw/win/winrt.hpp"
#include "winrt_strings.hpp"

namespace mw::win {
namespace {

// The demo's (and process tests') toasts: "toasts": [{"id": 1, "app": "Mail", "texts": ["a"]}]
// in desktop.json, read anew for every list request so that a running program sees new ones.
// A broken entry ends the list there.
std::vector<NotificationState::Toast> fixture_toasts() {
  std::vector<NotificationState::Toast> toasts;
  const auto file = detail::read_whole_file(stand_in_root() / "desktop.json");
  if (!file) return toasts;
  try {
    const auto doc = nlohmann::json::parse(*file);
    for (const auto& t : doc.value("toasts", nlohmann::json::array())) {
      NotificationState::Toast toast;
      toast.id = t.at("id").get<UINT32>();
      toast.creation_ticks = t.value("created", std::int64_t{0});
      toast.app_name = detail::utf8_to_utf16_lossy(t.at("app").get<std::string>());
      for (const auto& text : t.value("texts", nlohmann::json::array()))
        toast.texts.emplace_back(detail::utf8_to_utf16_lossy(text.get<std::string>()));
      toasts.push_back(std::move(toast));
    }
  } catch (const std::exception&) {
  }
  return toasts;
}

// ---- strings --------------------------------------------------------------------------------

struct HStringData {
  std::u16string text;
};

// ---- objects --------------------------------------------------------------------------------

// Reference counting, QueryInterface over the listed interfaces and the IInspectable part, for
// every runtime object of this layer.
template <class First, class... Rest>
class Object : public detail::ComObject<IInspectable, First, Rest...> {
 public:
  HRESULT GetIids(ULONG* count, IID** iids) override {
    if (!count || !iids) return e_pointer;
    *count = 0;
    *iids = nullptr;
    return s_ok;
  }
  HRESULT GetRuntimeClassName(HSTRING* name) override {
    if (!name) return e_pointer;
    *name = nullptr;
    return s_ok;
  }
  HRESULT GetTrustLevel(TrustLevel* level) override {
    if (!level) return e_pointer;
    *level = BaseTrust;
    return s_ok;
  }
};

// Hands a new object (created with one reference) to an out parameter.
template <class I, class T>
HRESULT hand_out(T* object, I** out) {
  *out = object;
  return s_ok;
}

template <class I>
HRESULT copy_out(const ComPtr<I>& object, I** out) {
  if (!out) return e_pointer;
  *out = ComPtr<I>(object.get()).detach();
  return s_ok;
}

HRESULT string_out(const std::u16string& text, HSTRING* out) {
  if (!out) return e_pointer;
  return WindowsCreateString(text.data(), static_cast<UINT32>(text.size()), out);
}

using Toast = NotificationState::Toast;

HRESULT step(const Toast& toast, std::string_view name) {
  return toast.failing.contains(name) ? e_fail : s_ok;
}

template <class View, class Item>
class VectorOf final : public Object<View> {
 public:
  explicit VectorOf(std::vector<ComPtr<Item>> items, std::optional<std::size_t> fails_at = std::nullopt)
      : items_(std::move(items)), fails_at_(fails_at) {}
  HRESULT GetAt(UINT32 index, Item** item) override {
    if (!item) return e_pointer;
    *item = nullptr;
    if (fails_at_ && index == *fails_at_) return e_fail;
    if (index >= items_.size()) return e_boundsexception;
    return copy_out(items_[index], item);
  }
  HRESULT get_Size(UINT32* size) override {
    if (!size) return e_pointer;
    *size = static_cast<UINT32>(items_.size());
    return s_ok;
  }

 private:
  std::vector<ComPtr<Item>> items_;
  std::optional<std::size_t> fails_at_;
};

class Text final : public Object<IAdaptiveNotificationText> {
 public:
  explicit Text(std::optional<std::u16string> text) : text_(std::move(text)) {}
  HRESULT get_Text(HSTRING* text) override { return text_ ? string_out(*text_, text) : e_fail; }
  HRESULT get_Language(HSTRING* language) override { return string_out(u"en-US", language); }

 private:
  std::optional<std::u16string> text_;
};

class Binding final : public Object<INotificationBinding> {
 public:
  explicit Binding(const Toast& toast) : toast_(toast) {}
  HRESULT get_Template(HSTRING* name) override { return string_out(u"ToastGeneric", name); }
  HRESULT GetTextElements(IVectorView<IAdaptiveNotificationText*>** texts) override {
    if (!texts) return e_pointer;
    *texts = nullptr;
    if (auto h = step(toast_, "text_elements"); failed(h)) return h;
    std::vector<ComPtr<IAdaptiveNotificationText>> items;
    for (const auto& t : toast_.texts) items.push_back(ComPtr<IAdaptiveNotificationText>::attach(new Text(t)));
    *texts = new VectorOf<IVectorView<IAdaptiveNotificationText*>, IAdaptiveNotificationText>(std::move(items));
    return s_ok;
  }

 private:
  Toast toast_;
};

class Visual final : public Object<INotificationVisual> {
 public:
  explicit Visual(const Toast& toast) : toast_(toast) {}
  HRESULT get_Bindings(IVector<INotificationBinding*>** bindings) override {
    if (!bindings) return e_pointer;
    *bindings = nullptr;
    if (auto h = step(toast_, "bindings"); failed(h)) return h;
    std::vector<ComPtr<INotificationBinding>> items;
    if (!toast_.no_bindings) items.push_back(ComPtr<INotificationBinding>::attach(new Binding(toast_)));
    const auto fails_at = toast_.failing.contains("first_binding") ? std::optional<std::size_t>(0) : std::nullopt;
    *bindings = new VectorOf<IVector<INotificationBinding*>, INotificationBinding>(std::move(items), fails_at);
    return s_ok;
  }

 private:
  Toast toast_;
};

class Notification final : public Object<INotification> {
 public:
  explicit Notification(const Toast& toast) : toast_(toast) {}
  HRESULT get_Visual(INotificationVisual** visual) override {
    if (!visual) return e_pointer;
    *visual = nullptr;
    if (auto h = step(toast_, "visual"); failed(h)) return h;
    return hand_out(new Visual(toast_), visual);
  }

 private:
  Toast toast_;
};

class DisplayInfo final : public Object<IAppDisplayInfo> {
 public:
  explicit DisplayInfo(const Toast& toast) : toast_(toast) {}
  HRESULT get_DisplayName(HSTRING* name) override {
    if (auto h = step(toast_, "display_name"); failed(h)) return h;
    return string_out(toast_.app_name, name);
  }
  HRESULT get_Description(HSTRING* description) override { return string_out(u"", description); }

 private:
  Toast toast_;
};

class AppInfo final : public Object<IAppInfo> {
 public:
  explicit AppInfo(const Toast& toast) : toast_(toast) {}
  HRESULT get_Id(HSTRING* id) override { return string_out(toast_.app_name, id); }
  HRESULT get_DisplayInfo(IAppDisplayInfo** info) override {
    if (!info) return e_pointer;
    *info = nullptr;
    if (auto h = step(toast_, "display_info"); failed(h)) return h;
    return hand_out(new DisplayInfo(toast_), info);
  }

 private:
  Toast toast_;
};

class UserNotification final : public Object<IUserNotification> {
 public:
  explicit UserNotification(const Toast& toast) : toast_(toast) {}
  HRESULT get_Notification(INotification** notification) override {
    if (!notification) return e_pointer;
    *notification = nullptr;
    if (auto h = step(toast_, "notification"); failed(h)) return h;
    return hand_out(new Notification(toast_), notification);
  }
  HRESULT get_AppInfo(IAppInfo** info) override {
    if (!info) return e_pointer;
    *info = nullptr;
    if (auto h = step(toast_, "app_info"); failed(h)) return h;
    return hand_out(new AppInfo(toast_), info);
  }
  HRESULT get_Id(UINT32* id) override {
    if (!id) return e_pointer;
    if (auto h = step(toast_, "id"); failed(h)) return h;
    *id = toast_.id;
    return s_ok;
  }
  HRESULT get_CreationTime(DateTime* time) override {
    if (!time) return e_pointer;
    if (auto h = step(toast_, "creation_time"); failed(h)) return h;
    time->UniversalTime = toast_.creation_ticks;
    return s_ok;
  }

 private:
  Toast toast_;
};

// An operation that ends on a thread of its own after the scripted delay, as the platform's
// do. The thread holds no reference: the last Release joins it, so it never outlives the object.
template <class T>
class AsyncOperation final : public Object<IAsyncOperation<T>, IAsyncInfo> {
 public:
  using Result = std::conditional_t<std::is_pointer_v<T>, ComPtr<std::remove_pointer_t<T>>, T>;

  AsyncOperation(std::shared_ptr<Machine> machine, Result result, HRESULT error)
      : machine_(std::move(machine)), result_(std::move(result)), error_(error) {}
  ~AsyncOperation() override {
    if (!worker_.joinable()) return;
    if (worker_.get_id() == std::this_thread::get_id()) worker_.detach();
    else worker_.join();
  }

  void start(std::chrono::milliseconds delay) {
    worker_ = std::thread([this, delay] {
      std::this_thread::sleep_for(delay);
      finish();
    });
  }

  HRESULT put_Completed(IAsyncOperationCompletedHandler<T>* handler) override {
    if (auto code = detail::enter_call(*machine_, "async_put_completed")) return hr(*code);
    if (!handler) return e_pointer;
    std::unique_lock lock(mutex_);
    if (handler_set_) return e_illegal_method_call;
    handler_set_ = true;
    if (status_ == AsyncStatus::Started) {
      handler_ = ComPtr<IAsyncOperationCompletedHandler<T>>(handler);
      return s_ok;
    }
    const AsyncStatus status = status_;
    lock.unlock();
    (void)handler->Invoke(this, status);
    return s_ok;
  }
  HRESULT get_Completed(IAsyncOperationCompletedHandler<T>** handler) override {
    std::lock_guard lock(mutex_);
    return copy_out(handler_, handler);
  }
  HRESULT GetResults(T* results) override {
    if (!results) return e_pointer;
    std::lock_guard lock(mutex_);
    if (status_ == AsyncStatus::Started) return e_illegal_method_call;
    if (status_ == AsyncStatus::Error) return error_;
    if constexpr (std::is_pointer_v<T>) {
      *results = ComPtr<std::remove_pointer_t<T>>(result_.get()).detach();
    } else {
      *results = result_;
    }
    return s_ok;
  }

  HRESULT get_Id(UINT32* id) override {
    if (!id) return e_pointer;
    *id = 1;
    return s_ok;
  }
  HRESULT get_Status(AsyncStatus* status) override {
    if (!status) return e_pointer;
    std::lock_guard lock(mutex_);
    *status = status_;
    return s_ok;
  }
  HRESULT get_ErrorCode(HRESULT* error) override {
    if (!error) return e_pointer;
    std::lock_guard lock(mutex_);
    *error = status_ == AsyncStatus::Error ? error_ : s_ok;
    return s_ok;
  }
  HRESULT Cancel() override { return s_ok; }
  HRESULT Close() override { return s_ok; }

 private:
  void finish() {
    ComPtr<IAsyncOperationCompletedHandler<T>> handler;
    AsyncStatus status;
    {
      std::lock_guard lock(mutex_);
      status_ = failed(error_) ? AsyncStatus::Error : AsyncStatus::Completed;
      status = status_;
      handler = handler_;
    }
    machine_->notifications.with(
        [](NotificationState& s) { s.completion_threads.push_back(std::this_thread::get_id()); });
    if (handler) (void)handler->Invoke(this, status);
  }

  std::shared_ptr<Machine> machine_;
  std::mutex mutex_;
  AsyncStatus status_ = AsyncStatus::Started;
  bool handler_set_ = false;
  ComPtr<IAsyncOperationCompletedHandler<T>> handler_;
  Result result_;
  HRESULT error_;
  std::thread worker_;
};

class Listener final : public Object<IUserNotificationListener> {
 public:
  HRESULT RequestAccessAsync(IAsyncOperation<UserNotificationListenerAccessStatus>** operation) override {
    if (!operation) return e_pointer;
    *operation = nullptr;
    const auto machine = detail::current_machine();
    const auto code = detail::enter_call(*machine, "request_access_async");
    detail::append_desktop_log("request_access_async", {{"ok", !code}});
    if (code) return hr(*code);
    const auto [access, error, delay] = machine->notifications.with([](NotificationState& s) {
      return std::tuple{s.access, s.access_error, s.completion_delay};
    });
    auto* op = new AsyncOperation<UserNotificationListenerAccessStatus>(machine, access, error);
    op->start(delay);
    *operation = op;
    return s_ok;
  }
  HRESULT GetAccessStatus(UserNotificationListenerAccessStatus* status) override {
    if (!status) return e_pointer;
    *status = detail::current_machine()->notifications.with([](NotificationState& s) { return s.access; });
    return s_ok;
  }
  HRESULT GetNotificationsAsync(NotificationKinds kinds, IAsyncOperation<IUserNotificationList*>** operation) override {
    if (!operation) return e_pointer;
    *operation = nullptr;
    const auto machine = detail::current_machine();
    const auto code = detail::enter_call(*machine, "get_notifications_async");
    detail::append_desktop_log("get_notifications_async",
                               {{"kinds", static_cast<std::uint32_t>(kinds)}, {"ok", !code}});
    if (code) return hr(*code);
    if (kinds != NotificationKinds::Toast) return e_invalidarg;
    auto [toasts, fails_at, error, delay] = machine->notifications.with([](NotificationState& s) {
      return std::tuple{s.toasts, s.list_fails_at, s.list_error, s.completion_delay};
    });
    if (!machine->notifications.with([](NotificationState& s) { return s.toasts_scripted; })) toasts = fixture_toasts();
    std::vector<ComPtr<IUserNotification>> items;
    for (const auto& t : toasts) items.push_back(ComPtr<IUserNotification>::attach(new UserNotification(t)));
    auto list = ComPtr<IUserNotificationList>::attach(
        new VectorOf<IUserNotificationList, IUserNotification>(std::move(items), fails_at));
    auto* op = new AsyncOperation<IUserNotificationList*>(machine, std::move(list), error);
    op->start(delay);
    *operation = op;
    return s_ok;
  }
};

class ListenerStatics final : public Object<IUserNotificationListenerStatics> {
 public:
  HRESULT get_Current(IUserNotificationListener** current) override {
    if (!current) return e_pointer;
    *current = nullptr;
    if (auto code = detail::enter_call("user_notification_listener_current")) return hr(*code);
    return hand_out(new Listener, current);
  }
};

}  // namespace

HRESULT WindowsCreateString(const WCHAR* source, UINT32 length, HSTRING* string) {
  if (!string) return e_pointer;
  *string = nullptr;
  if (length > 0 && !source) return e_pointer;
  if (length == 0) return s_ok;  // the empty string is the null HSTRING
  *string = new HStringData{std::u16string(source, length)};
  detail::live_hstrings().fetch_add(1);
  return s_ok;
}

HRESULT WindowsDeleteString(HSTRING string) {
  if (string) {
    delete static_cast<HStringData*>(string);
    detail::live_hstrings().fetch_sub(1);
  }
  return s_ok;
}

const WCHAR* WindowsGetStringRawBuffer(HSTRING string, UINT32* length) {
  static const WCHAR kEmpty[] = u"";
  if (!string) {
    if (length) *length = 0;
    return kEmpty;
  }
  const auto& text = static_cast<HStringData*>(string)->text;
  if (length) *length = static_cast<UINT32>(text.size());
  return text.c_str();
}

HRESULT RoGetActivationFactory(HSTRING class_id, refiid iid, void** factory) {
  if (!factory) return e_pointer;
  *factory = nullptr;
  const auto machine = detail::current_machine();
  detail::note_thread_affine_call(machine, "ro_get_activation_factory");
  if (auto code = detail::enter_call(*machine, "ro_get_activation_factory")) return hr(*code);
  if (machine->notifications.with([](NotificationState& s) { return s.mta_usage == 0; })) {
    return co_e_notinitialized;
  }
  UINT32 length = 0;
  const WCHAR* name = WindowsGetStringRawBuffer(class_id, &length);
  if (std::u16string_view(name, length) != kUserNotificationListenerClass) return regdb_e_classnotreg;
  auto statics = ComPtr<IUserNotificationListenerStatics>::attach(new ListenerStatics);
  return statics->QueryInterface(iid, factory);
}

HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
  if (!cookie) return e_pointer;
  *cookie = nullptr;
  if (auto code = detail::enter_call("co_increment_mta_usage")) return hr(*code);
  const auto count = detail::current_machine()->notifications.with([](NotificationState& s) { return ++s.mta_usage; });
  *cookie = reinterpret_cast<CO_MTA_USAGE_COOKIE>(count);
  return s_ok;
}

HRESULT CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
  if (!cookie) return e_invalidarg;
  detail::current_machine()->notifications.with([](NotificationState& s) {
    if (s.mta_usage > 0) --s.mta_usage;
  });
  return s_ok;
}

namespace detail {
std::atomic<std::int64_t>& live_hstrings() {
  static std::atomic<std::int64_t> count{0};
  return count;
}
}  // namespace detail

}  // namespace mw::win
