// The user's notification listener (Windows.UI.Notifications.Management.UserNotificationListener)
// and what a listed toast offers: its id, creation time, the notifying app's display name and
// the text elements of its visual's bindings.
//
// On this platform the listener's answers are what a test scripted (mw/win/testing.hpp): the
// access status, the toasts with any field made to fail, and failures of the requests. Both
// requests complete on a thread of their own, as the platform's do.
#pragma once

#include <cstdint>
#include <string_view>

#include "mw/win/winrt.hpp"

namespace mw::win {

inline constexpr std::u16string_view kUserNotificationListenerClass =
    u"Windows.UI.Notifications.Management.UserNotificationListener";

enum class UserNotificationListenerAccessStatus : std::int32_t { Unspecified = 0, Allowed = 1, Denied = 2 };
enum class NotificationKinds : std::uint32_t { Unknown = 0, Toast = 1 };

struct IAdaptiveNotificationText : IInspectable {
  static constexpr GUID iid = make_guid("030DD322-F402-4A7C-BD5E-B04FA3FE158A");
  virtual HRESULT get_Text(HSTRING* text) = 0;
  virtual HRESULT get_Language(HSTRING* language) = 0;

 protected:
  ~IAdaptiveNotificationText() = default;
};

struct INotificationBinding : IInspectable {
  static constexpr GUID iid = make_guid("F98DC3ED-C88F-4E62-A315-C1D06677B7C0");
  virtual HRESULT get_Template(HSTRING* name) = 0;
  virtual HRESULT GetTextElements(IVectorView<IAdaptiveNotificationText*>** texts) = 0;

 protected:
  ~INotificationBinding() = default;
};

struct INotificationVisual : IInspectable {
  static constexpr GUID iid = make_guid("CAAD6E5B-D766-4D00-BB7B-EEA556D76FB6");
  virtual HRESULT get_Bindings(IVector<INotificationBinding*>** bindings) = 0;

 protected:
  ~INotificationVisual() = default;
};

struct INotification : IInspectable {
  static constexpr GUID iid = make_guid("767A968E-7172-40B4-BA7D-B26B1AC971A1");
  virtual HRESULT get_Visual(INotificationVisual** visual) = 0;

 protected:
  ~INotification() = default;
};

struct IAppDisplayInfo : IInspectable {
  static constexpr GUID iid = make_guid("E00EF8E7-294C-4F04-B56D-991CECE61FB3");
  virtual HRESULT get_DisplayName(HSTRING* name) = 0;
  virtual HRESULT get_Description(HSTRING* description) = 0;

 protected:
  ~IAppDisplayInfo() = default;
};

struct IAppInfo : IInspectable {
  static constexpr GUID iid = make_guid("C1953DDB-2CF6-4AC7-8D98-79E8C38B7035");
  virtual HRESULT get_Id(HSTRING* id) = 0;
  virtual HRESULT get_DisplayInfo(IAppDisplayInfo** info) = 0;

 protected:
  ~IAppInfo() = default;
};

struct IUserNotification : IInspectable {
  static constexpr GUID iid = make_guid("E69F42CA-E13F-495C-8787-1081C4EC017E");
  virtual HRESULT get_Notification(INotification** notification) = 0;
  virtual HRESULT get_AppInfo(IAppInfo** info) = 0;
  virtual HRESULT get_Id(UINT32* id) = 0;
  virtual HRESULT get_CreationTime(DateTime* time) = 0;

 protected:
  ~IUserNotification() = default;
};

using IUserNotificationList = IVectorView<IUserNotification*>;

struct IUserNotificationListener : IInspectable {
  static constexpr GUID iid = make_guid("DECBD3C8-9DB4-4B71-BA74-10EC7B071A05");
  virtual HRESULT RequestAccessAsync(IAsyncOperation<UserNotificationListenerAccessStatus>** operation) = 0;
  virtual HRESULT GetAccessStatus(UserNotificationListenerAccessStatus* status) = 0;
  virtual HRESULT GetNotificationsAsync(NotificationKinds kinds,
                                        IAsyncOperation<IUserNotificationList*>** operation) = 0;

 protected:
  ~IUserNotificationListener() = default;
};

struct IUserNotificationListenerStatics : IInspectable {
  static constexpr GUID iid = make_guid("A3A8250E-0B62-4E6E-B157-A6C08FB20105");
  virtual HRESULT get_Current(IUserNotificationListener** current) = 0;

 protected:
  ~IUserNotificationListenerStatics() = default;
};

// The interface ids of the generic instantiations used above.
template <>
struct winrt_iid<IAsyncOperation<UserNotificationListenerAccessStatus>> {
  static constexpr GUID value = make_guid("DC439628-CAF9-44C7-A590-D17CBB9A0D72");
};
template <>
struct winrt_iid<IAsyncOperationCompletedHandler<UserNotificationListenerAccessStatus>> {
  static constexpr GUID value = make_guid("8AF100D0-9673-4DEE-84DA-49886D31BAA2");
};
template <>
struct winrt_iid<IAsyncOperation<IUserNotificationList*>> {
  static constexpr GUID value = make_guid("AAB4B4C2-4B18-4B6A-8339-C74BFC8AAD12");
};
template <>
struct winrt_iid<IAsyncOperationCompletedHandler<IUserNotificationList*>> {
  static constexpr GUID value = make_guid("9F636782-4927-4C62-AD43-1EC5603054A4");
};
template <>
struct winrt_iid<IVectorView<IUserNotification*>> {
  static constexpr GUID value = make_guid("CBBB70AF-42C9-4816-BA82-340B76C50F8C");
};
template <>
struct winrt_iid<IVector<INotificationBinding*>> {
  static constexpr GUID value = make_guid("E3F0CB77-4A6E-47C3-B374-CD31431DFF32");
};
template <>
struct winrt_iid<IVectorView<IAdaptiveNotificationText*>> {
  static constexpr GUID value = make_guid("5809279E-2AA0-4F41-925A-AC851E0C40AD");
};

}  // namespace mw::win
