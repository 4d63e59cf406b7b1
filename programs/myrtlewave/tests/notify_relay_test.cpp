#include "features/notify_relay.hpp"

#include <gtest/gtest.h>

#include "mw/base/files.hpp"
#include "mw/win/testing.hpp"

namespace mw::app::notify_relay {
namespace {

namespace fs = std::filesystem;
using protocol::Notification;

class NotifyRelay : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("mw-app-relay-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    win::testing::set_environment_override("APPDATA", dir.string());
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path folder() const { return dir / "Myrtlewave"; }

  fs::path dir;
  win::testing::SimulatedMachine machine_;
};

TEST_F(NotifyRelay, SwitchAndListFiles) {
  EXPECT_FALSE(enabled());
  fs::create_directories(folder() / "notify-relay.enabled");  // a folder does not count
  EXPECT_FALSE(enabled());
  fs::remove(folder() / "notify-relay.enabled");
  EXPECT_TRUE(set_enabled(true));
  EXPECT_EQ(*read_file(folder() / "notify-relay.enabled"), "1");
  EXPECT_TRUE(enabled());
  EXPECT_TRUE(set_enabled(false));
  EXPECT_FALSE(enabled());

  update_denylist(Config{});
  EXPECT_EQ(*read_file(folder() / "notify-relay.json"), "{\n  \"denylist\": []\n}");
  update_denylist(Config{{"chrome", "Mail \"x\""}});
  EXPECT_EQ(*read_file(folder() / "notify-relay.json"), "{\n  \"denylist\": [\n    \"chrome\",\n    \"Mail \\\"x\\\"\"\n  ]\n}");
  EXPECT_EQ(load_config(), (Config{{"chrome", "Mail \"x\""}}));

  const std::pair<std::string, std::optional<Config>> cases[] = {
      {R"({"other":[1,{}],"denylist":["a"]})", Config{{"a"}}},
      {R"([["a","b"]])", Config{{"a", "b"}}},
      {"{}", Config{}},
      {R"({"denylist":["a"],"denylist":["b"]})", std::nullopt},
      {R"({"denylist":[1]})", std::nullopt},
      {R"({"denylist":null})", std::nullopt},
      {R"([["a"],1])", std::nullopt},
      {R"({"denylist":[]} x)", std::nullopt},
  };
  for (const auto& [text, config] : cases) EXPECT_EQ(parse_config(text), config) << text;

  win::testing::set_environment_override("APPDATA", std::nullopt);
  EXPECT_FALSE(config_path());
  EXPECT_FALSE(set_enabled(true));
  EXPECT_FALSE(enabled());
  EXPECT_EQ(load_config(), Config{});
}

TEST_F(NotifyRelay, RoundsFollowTheSwitchAndTheList) {
  win::testing::script_notification_listener({.completion_delay = std::chrono::milliseconds(0)});
  auto access = os::notification_listener_access();
  ASSERT_TRUE(access);
  auto listener = std::get<os::AccessAllowed>(std::move(*access)).listener;
  std::vector<Notification> sent;
  const Forward forward = [&](Notification n) { sent.push_back(std::move(n)); };
  os::SeenKeys seen;
  win::testing::set_toasts({{1, 0, u"Google Chrome", {u"A", u"B", u"C", u"D"}},
                            {2, 0, u"Mail", {u"Hi"}},
                            {3, 0, u"Blank", {u" ", u""}}});

  relay_round(listener.get(), seen, forward);  // switched off: nothing read, nothing held
  EXPECT_TRUE(sent.empty());
  EXPECT_TRUE(seen.empty());

  ASSERT_TRUE(set_enabled(true));
  update_denylist(Config{{"chrome", "   "}});
  relay_round(listener.get(), seen, forward);
  relay_round(listener.get(), seen, forward);  // once each
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].app, "Mail");
  EXPECT_EQ(sent[0].title, "Hi");
  EXPECT_EQ(sent[0].subtitle, "");
  EXPECT_EQ(sent[0].body, "");
  EXPECT_EQ(seen, (os::SeenKeys{"1", "2", "3"}));

  // Held back once is held back for good while remembered; a new one passes with its texts.
  update_denylist(Config{});
  win::testing::set_toasts({{1, 0, u"Google Chrome", {u"A", u"B", u"C", u"D"}},
                            {4, 0, u"Google Chrome", {u"A", u"B", u"C", u"D"}}});
  relay_round(listener.get(), seen, forward);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[1].title, "A");
  EXPECT_EQ(sent[1].subtitle, "B");
  EXPECT_EQ(sent[1].body, "C\nD");
}

TEST_F(NotifyRelay, StartsOneThreadOnlyWhenSwitchedOnAndGranted) {
  using Status = win::UserNotificationListenerAccessStatus;
  std::vector<std::string> out, err;
  int threads = 0;
  StartServices services;
  services.spawn = [&](std::function<void()>) { ++threads; };
  services.output = {[&](std::string_view l) { out.emplace_back(l); }, [&](std::string_view l) { err.emplace_back(l); }};

  start_notify_relay(services);  // no sender yet
  set_relay_sender([](Notification) {});
  start_notify_relay(services);  // switched off
  EXPECT_TRUE(out.empty());

  ASSERT_TRUE(set_enabled(true));
  win::testing::script_notification_listener({.access = Status::Denied, .completion_delay = std::chrono::milliseconds(0)});
  start_notify_relay(services);
  win::testing::script_notification_listener({.access_error = win::e_fail, .completion_delay = std::chrono::milliseconds(0)});
  start_notify_relay(services);
  win::testing::script_notification_listener({.completion_delay = std::chrono::milliseconds(0)});
  start_notify_relay(services);
  start_notify_relay(services);  // already running
  EXPECT_EQ(threads, 1);
  EXPECT_EQ(out, (std::vector<std::string>{
                     "  Windows has not granted notification access, so the relay is not running. Allow Myrtlewave "
                     "under Settings → System → Notifications.",
                     "  This Windows build does not support the notification relay.",
                     "  Notification relay is on.",
                 }));
  ASSERT_EQ(err.size(), 1u);
  EXPECT_TRUE(err[0].starts_with("  notify: RequestAccessAsync: ")) << err[0];
}

}  // namespace
}  // namespace mw::app::notify_relay
