#include "mw/os/toasts.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "mw/base/text.hpp"
#include "mw/win/test/stand_in_fixture.hpp"
#include "mw/win/testing.hpp"

namespace mw::os {
namespace {

using protocol::Notification;
using win::testing::ScriptedToast;
using Texts = std::vector<std::optional<std::u16string>>;

ScriptedToast toast(win::UINT32 id, std::u16string app, Texts texts) {
  ScriptedToast t;
  t.id = id;
  t.creation_ticks = 1000 + id;
  t.app_name = std::move(app);
  t.texts = std::move(texts);
  return t;
}

Notification note(std::string app, std::string title, std::string subtitle = "", std::string body = "") {
  return {std::move(app), std::move(title), std::move(subtitle), std::move(body), std::nullopt};
}

class Toasts : public win::test::StandInTest {
 protected:
  void SetUp() override {
    StandInTest::SetUp();
    objects_before_ = win::testing::live_com_objects();
    strings_before_ = win::testing::live_hstrings();
  }
  void TearDown() override {
    listener_.reset();
    EXPECT_EQ(win::testing::live_com_objects(), objects_before_);
    EXPECT_EQ(win::testing::live_hstrings(), strings_before_);
    StandInTest::TearDown();
  }
  win::IUserNotificationListener* listener() {
    if (!listener_) {
      auto access = notification_listener_access();
      if (access && std::holds_alternative<AccessAllowed>(*access)) {
        listener_ = std::get<AccessAllowed>(*access).listener;
      }
      EXPECT_TRUE(listener_);
    }
    return listener_.get();
  }
  std::vector<Notification> poll(const RelayPolicy& policy = {{}, {}, true}) {
    std::vector<Notification> got;
    const auto self = std::this_thread::get_id();
    const std::size_t n = read_toast_notifications(listener(), seen_, policy, [&](Notification n) {
      EXPECT_EQ(std::this_thread::get_id(), self);
      got.push_back(std::move(n));
    });
    EXPECT_EQ(n, got.size());
    return got;
  }

  win::ComPtr<win::IUserNotificationListener> listener_;
  SeenKeys seen_;
  std::int64_t objects_before_ = 0;
  std::int64_t strings_before_ = 0;
};

TEST_F(Toasts, AccessIsAskedOnceTheProcessJoinedTheApartmentAndAnsweredOnAnotherThread) {
  for (auto delay : {std::chrono::milliseconds(20), std::chrono::milliseconds(0)}) {
    win::testing::reset();
    win::testing::script_notification_listener({.completion_delay = delay});
    auto access = notification_listener_access();
    ASSERT_TRUE(access);
    EXPECT_TRUE(std::holds_alternative<AccessAllowed>(*access));
    EXPECT_EQ(win::testing::mta_usage(), 1u);
    EXPECT_EQ(win::testing::call_count("ro_get_activation_factory"), 2u);  // before and after joining
    const auto threads = win::testing::async_completion_threads();
    ASSERT_EQ(threads.size(), 1u);
    EXPECT_NE(threads[0], std::this_thread::get_id());
  }
}

TEST_F(Toasts, AccessAnswersAndFailures) {
  using Status = win::UserNotificationListenerAccessStatus;
  struct Case {
    const char* what;
    Status status = Status::Allowed;
    const char* failing_call = nullptr;
    win::HRESULT code = win::s_ok;
    win::HRESULT access_error = win::s_ok;
    std::optional<std::string> failure;  // nullopt: allowed or denied as `denied` says
    bool denied = false;
  };
  const Case cases[] = {
      {"allowed", Status::Allowed},
      {"denied", Status::Denied, nullptr, win::s_ok, win::s_ok, std::nullopt, true},
      {"unspecified", Status::Unspecified, nullptr, win::s_ok, win::s_ok, std::nullopt, true},
      {"no factory", Status::Allowed, "ro_get_activation_factory", win::regdb_e_classnotreg, win::s_ok,
       "UserNotificationListener::current failed"},
      {"no current listener", Status::Allowed, "user_notification_listener_current", win::e_fail, win::s_ok,
       "UserNotificationListener::current failed"},
      {"the request call fails", Status::Allowed, "request_access_async", win::e_accessdenied, win::s_ok,
       "RequestAccessAsync: Access is denied."},
      {"the request ends in error", Status::Allowed, nullptr, win::s_ok, win::e_fail,
       "RequestAccessAsync: Unspecified error"},
      {"the handler cannot be registered", Status::Allowed, "async_put_completed", win::e_outofmemory, win::s_ok,
       "RequestAccessAsync: Not enough memory resources are available to complete this operation."},
      {"an error without a system text", Status::Allowed, nullptr, win::s_ok, win::hr(0x80AB0001),
       "RequestAccessAsync: HRESULT 0x80AB0001"},
  };
  for (const auto& c : cases) {
    win::testing::reset();
    win::testing::script_notification_listener({.access = c.status, .access_error = c.access_error,
                                                .completion_delay = std::chrono::milliseconds(20)});
    if (c.failing_call) win::testing::fail_call(c.failing_call, static_cast<win::DWORD>(c.code));
    const auto access = notification_listener_access();
    if (c.failure) {
      EXPECT_EQ(access, std::unexpected(*c.failure)) << c.what;
    } else {
      ASSERT_TRUE(access) << c.what;
      EXPECT_EQ(std::holds_alternative<AccessDenied>(*access), c.denied) << c.what;
    }
  }
}

TEST_F(Toasts, TextsFillTitleSubtitleAndBodyWithBlankElementsSkipped) {
  struct Case {
    Texts texts;
    Notification expected;
  };
  const Case cases[] = {
      {{u"A", u"B"}, note("App", "A", "B")},
      {{u"A", u"B", u"C", u"D"}, note("App", "A", "B", "C\nD")},
      {{u" \n", u"A", u"\u3000", u"B"}, note("App", "A", "B")},
      {{u" A ", u"B\n"}, note("App", " A ", "B\n")},  // kept untrimmed
      {{u"A", std::nullopt, u"B"}, note("App", "A")},  // an unreadable element ends the texts
  };
  win::UINT32 id = 1;
  for (const auto& c : cases) {
    win::testing::set_toasts({toast(id++, u"App", c.texts)});
    EXPECT_EQ(poll(), std::vector{c.expected});
  }
}

TEST_F(Toasts, EachToastIsConsideredOnceByIdElseCreationTime) {
  auto no_id = toast(7, u"App", {u"no id"});
  no_id.failing = {"id"};
  auto nothing = toast(8, u"App", {u"neither"});
  nothing.failing = {"id", "creation_time"};
  auto nothing_either = toast(9, u"App", {u"neither again"});
  nothing_either.failing = {"id", "creation_time"};
  win::testing::set_toasts({toast(1, u"App", {u"one"}), no_id, nothing, nothing_either});
  EXPECT_EQ(poll(), (std::vector{note("App", "one"), note("App", "no id"), note("App", "neither")}));
  EXPECT_EQ(seen_, (SeenKeys{"1", "anon-1007", "anon-unknown"}));

  win::testing::set_toasts({toast(1, u"App", {u"one"}), toast(2, u"App", {u"two"})});
  EXPECT_EQ(poll(), std::vector{note("App", "two")});
}

TEST_F(Toasts, EveryHeldToastIsForwardedOnceHoweverManyWindowsHolds) {
  std::vector<ScriptedToast> held;
  for (win::UINT32 id = 1; id <= 2000; ++id) held.push_back(toast(id, u"App", {u"held"}));
  win::testing::set_toasts(held);
  EXPECT_EQ(poll().size(), 2000u);
  for (int round = 0; round < 3; ++round) EXPECT_TRUE(poll().empty()) << round;

  held.push_back(toast(2001, u"App", {u"new"}));
  win::testing::set_toasts(held);
  EXPECT_EQ(poll(), std::vector{note("App", "new")});
  EXPECT_TRUE(poll().empty());

  // Dismissed and back with the same key: still remembered, so not sent twice.
  auto without = held;
  without.erase(without.begin() + 4);
  win::testing::set_toasts(without);
  EXPECT_TRUE(poll().empty());
  win::testing::set_toasts(held);
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(seen_.size(), 2001u);
}

TEST_F(Toasts, TheAllowListComesBeforeTheDenyList) {
  struct Case {
    std::vector<std::string> allow, deny;
    std::u16string app;
    bool forwarded;
  };
  const Case cases[] = {
      {{}, {" chat "}, u"Team Chat", false},
      {{}, {" chat "}, u"chat", false},
      {{}, {" chat "}, u"Chart", true},
      {{}, {"", "  "}, u"Anything", true},
      {{"TEAM"}, {"chat"}, u"Team Chat", true},
      {{"team"}, {"chat"}, u"Chat Room", false},
      {{}, {"\u00c9COLE"}, u"\u00e9cole app", false},  // lower-cased beyond ASCII on both sides
  };
  win::UINT32 id = 1;
  for (const auto& c : cases) {
    win::testing::set_toasts({toast(id++, c.app, {u"hello"})});
    EXPECT_EQ(poll({c.deny, c.allow, true}).size(), c.forwarded ? 1u : 0u) << mw::utf16_to_utf8_lossy(c.app);
  }
}

TEST_F(Toasts, ToastsWithoutAppOrTitleAndBodyAreDroppedButStillSeen) {
  auto unreadable = [](win::UINT32 id, std::string step) {
    auto t = toast(id, u"App", {u"title"});
    t.failing = {std::move(step)};
    return t;
  };
  auto no_bindings = toast(20, u"App", {u"title"});
  no_bindings.no_bindings = true;
  win::testing::set_toasts({toast(1, u"App", {u"title", u"subtitle"})});
  EXPECT_EQ(poll(), std::vector{note("App", "title", "subtitle")});

  win::testing::set_toasts({
      toast(3, u"  ", {u"title"}),
      unreadable(4, "app_info"), unreadable(5, "display_info"), unreadable(6, "display_name"),
      unreadable(7, "notification"), unreadable(8, "visual"), unreadable(9, "bindings"),
      unreadable(10, "first_binding"), unreadable(11, "text_elements"), no_bindings,
  });
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(seen_.size(), 11u);
}

TEST_F(Toasts, WhileTheRelayIsOffNothingIsReadOrRemembered) {
  win::testing::set_toasts({toast(1, u"App", {u"waiting"})});
  listener();
  EXPECT_TRUE(poll({{}, {}, false}).empty());
  EXPECT_EQ(win::testing::call_count("get_notifications_async"), 0u);
  EXPECT_TRUE(seen_.empty());
  EXPECT_EQ(poll(), std::vector{note("App", "waiting")});
}

TEST_F(Toasts, AFailedListIsReportedAndAFailedItemEndsTheWalkQuietly) {
  win::testing::set_toasts({toast(1, u"App", {u"one"}), toast(2, u"App", {u"two"})});
  listener();
  win::testing::script_notification_listener({.list_error = win::e_fail});
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "  notify: GetNotificationsAsync failed: Unspecified error\n");

  win::testing::script_notification_listener({});
  win::testing::fail_call("get_notifications_async", static_cast<win::DWORD>(win::e_accessdenied), 1);
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(poll().empty());
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "  notify: GetNotificationsAsync failed: Access is denied.\n");
  EXPECT_TRUE(seen_.empty());

  win::testing::script_notification_listener({.list_fails_at = 1});
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(poll(), std::vector{note("App", "one")});
  EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
  EXPECT_EQ(seen_, SeenKeys{"1"});
}

}  // namespace
TEST(SeenKeys, ListedKeysStayHeldAndTheNewest512GoneOnesAreRemembered) {
  using Keys = std::set<std::string, std::less<>>;
  SeenKeys seen;
  Keys listed;
  for (int i = 0; i < 2000; ++i) {
    EXPECT_TRUE(seen.insert(std::to_string(i)));
    listed.insert(std::to_string(i));
  }
  seen.keep_listed(listed);
  EXPECT_EQ(seen.size(), 2000u);
  EXPECT_FALSE(seen.insert("0"));

  // All but one gone: of the gone, the 512 met last are kept.
  seen.keep_listed({"5"});
  EXPECT_EQ(seen.size(), 513u);
  EXPECT_TRUE(seen.contains("5"));
  EXPECT_FALSE(seen.contains("1487"));
  EXPECT_TRUE(seen.contains("1488"));
  EXPECT_TRUE(seen.insert("1487"));

  // A gone key listed again is held as listed: 600 more leaving do not push it out.
  seen.keep_listed({"5", "1999", "1487"});
  Keys next{"5", "1999"};
  for (int i = 3000; i < 3600; ++i) ASSERT_TRUE(seen.insert(std::to_string(i)));
  seen.keep_listed(next);
  EXPECT_EQ(seen.size(), 2u + SeenKeys::kGoneCapacity);
  EXPECT_TRUE(seen.contains("5") && seen.contains("1999"));
  EXPECT_FALSE(seen.contains("1488"));
  EXPECT_FALSE(seen.contains("3087"));
  EXPECT_TRUE(seen.contains("3088"));
  EXPECT_FALSE(seen.contains("1487"));  // it left with the 600 but was met before them
}

}  // namespace mw::os
