#include <gtest/gtest.h>

#include <thread>

#include "mw/win/events.hpp"
#include "mw/win/format_message.hpp"
#include "mw/win/process.hpp"
#include "mw/win/testing.hpp"
#include "mw/win/user_notifications.hpp"
#include "mw/win/winrt.hpp"

namespace mw::win {
namespace {

TEST(Events, AManualResetEventStaysSignalledAndAnAutoResetOneIsTakenByOneWait) {
  testing::SimulatedMachine machine;
  const HANDLE manual = create_event(true, false);
  const HANDLE automatic = create_event(false, false);
  EXPECT_EQ(wait_for_single_object(manual, 0), wait_timeout);
  std::thread([&] { set_event(manual); }).join();
  EXPECT_EQ(wait_for_single_object(manual, infinite), wait_object_0);
  EXPECT_EQ(wait_for_single_object(manual, 0), wait_object_0);
  EXPECT_TRUE(set_event(automatic));
  EXPECT_EQ(wait_for_single_object(automatic, 0), wait_object_0);
  EXPECT_EQ(wait_for_single_object(automatic, 0), wait_timeout);
  EXPECT_TRUE(close_handle(manual));
  EXPECT_TRUE(close_handle(automatic));
  EXPECT_FALSE(set_event(manual));
  EXPECT_EQ(get_last_error(), error_invalid_handle);
}

TEST(WinRt, StringsAndTheFactoryNeedAnApartmentAndTheRightClass) {
  testing::SimulatedMachine machine;
  const auto strings = testing::live_hstrings();
  HSTRING name = nullptr;
  const std::u16string_view cls = kUserNotificationListenerClass;
  ASSERT_EQ(WindowsCreateString(cls.data(), static_cast<UINT32>(cls.size()), &name), s_ok);
  UINT32 length = 0;
  const WCHAR* units = WindowsGetStringRawBuffer(name, &length);
  EXPECT_EQ(std::u16string_view(units, length), cls);

  void* factory = nullptr;
  EXPECT_EQ(RoGetActivationFactory(name, iid_of<IUserNotificationListenerStatics>, &factory), co_e_notinitialized);
  CO_MTA_USAGE_COOKIE cookie = nullptr;
  ASSERT_EQ(CoIncrementMTAUsage(&cookie), s_ok);
  ASSERT_EQ(RoGetActivationFactory(name, iid_of<IUserNotificationListenerStatics>, &factory), s_ok);
  static_cast<IUserNotificationListenerStatics*>(factory)->Release();
  EXPECT_EQ(RoGetActivationFactory(nullptr, iid_of<IUserNotificationListenerStatics>, &factory), regdb_e_classnotreg);
  EXPECT_EQ(CoDecrementMTAUsage(cookie), s_ok);
  EXPECT_EQ(WindowsDeleteString(name), s_ok);
  EXPECT_EQ(testing::live_hstrings(), strings);
}

TEST(WinRt, SystemTextsOfHresultsOfTheWin32FacilityAreTheWin32Ones) {
  EXPECT_EQ(format_message_from_system(0x80070005u), u"Access is denied.\r\n");
  EXPECT_EQ(format_message_from_system(5), u"Access is denied.\r\n");
  EXPECT_EQ(format_message_from_system(0x80AB0001u), std::nullopt);
}

}  // namespace
}  // namespace mw::win
