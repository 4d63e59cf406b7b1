// The notification relay as the user runs it: the tray's relay row switches it, the simulated
// desktop's toasts (desktop.json, read anew for every look) reach the phone simulator as
// Notification bodies, once each, except those of applications on the never-forward list.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "app_fixture.hpp"
#include "desktop_ctl.hpp"
#include "mw/base/files.hpp"

namespace mw::e2e {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

constexpr int kRelayRow = 122;

class NotifyRelay : public AppProcessTest {
 protected:
  std::string socket() const { return folder("desktop.sock").string(); }
  fs::path phone_log() const { return folder("phone-json.log"); }

  void write_toasts(const json& toasts) const {
    fs::create_directories(stand_in_root());
    ASSERT_TRUE(write_file_atomic(stand_in_root() / "desktop.json", json{{"toasts", toasts}}.dump()));
  }
  // The Notification bodies the phone received so far.
  std::vector<json> received() const {
    std::vector<json> bodies;
    std::ifstream in(phone_log());
    for (std::string line; std::getline(in, line);) {
      const json entry = json::parse(line);
      if (entry["kind"] == "Notification") bodies.push_back(entry["body"]);
    }
    return bodies;
  }
  std::vector<json> received_at_least(std::size_t n) const {
    for (int i = 0; i < 200 && received().size() < n; ++i) std::this_thread::sleep_for(50ms);
    return received();
  }
  static std::size_t count_lines(const Child& app, const std::string& line) {
    const auto out = app.lines(Stream::Out);
    return static_cast<std::size_t>(std::count(out.begin(), out.end(), line));
  }
};

TEST_F(NotifyRelay, TheTrayRowSwitchesItAndEachToastReachesThePhoneOnce) {
  fs::create_directories(folder("APPDATA") / "Myrtlewave");
  ASSERT_TRUE(write_file_atomic(folder("APPDATA") / "Myrtlewave" / "notify-relay.json", R"({"denylist": [" CHAT "]})"));
  write_toasts(json::array({
      {{"id", 1}, {"app", "Mail"}, {"texts", {"Lunch", "See you at 12", "Bring the slides", "and the cake"}}},
      {{"id", 2}, {"app", "Team Chat"}, {"texts", {"Ping"}}},  // never forwarded: "chat" is in its name
      {{"id", 3}, {"app", "Calendar"}, {"texts", {"  ", "Standup"}}},
      {{"id", 5}, {"app", "Silent"}, {"texts", json::array()}},  // no text to show
  }));

  const std::string port = std::to_string(free_loopback_port());
  auto phone = start_phone({"--port", port, "--json-log", phone_log().string()});
  ASSERT_TRUE(phone->wait_line(Stream::Out, "state: listening on")) << phone->transcript();
  auto app = std::make_unique<Child>(ns.wrap({program_path("myrtlewave"), "--no-vcam", "--connect", "127.0.0.1:" + port}),
                                     [&] {
                                       Child::Env env = app_env();
                                       env["MW_WIN_DESKTOP_SOCKET"] = socket();
                                       env["LANG"] = "en_US.UTF-8";
                                       env["LC_ALL"] = std::nullopt;
                                       env["LC_MESSAGES"] = std::nullopt;
                                       env["MW_WIN_UI_LANGUAGE"] = std::nullopt;
                                       return env;
                                     }());
  ASSERT_TRUE(app->wait_line(Stream::Out, "[LIVE]")) << app->transcript() << phone->transcript();
  const DesktopCtl desktop(socket());

  ASSERT_TRUE(desktop.choose(kRelayRow));
  ASSERT_TRUE(app->find(Stream::Out, "  Notification relay is on — Windows will ask once for notification access."))
      << app->transcript();
  const std::vector<json> first = received_at_least(2);
  EXPECT_EQ(first, (std::vector<json>{
                       {{"app", "Mail"}, {"title", "Lunch"}, {"subtitle", "See you at 12"},
                        {"body", "Bring the slides\nand the cake"}},
                       {{"app", "Calendar"}, {"title", "Standup"}, {"subtitle", ""}, {"body", ""}},
                   }))
      << phone->transcript();

  // Off: a toast that comes now is neither sent nor remembered, and goes out once the relay is
  // on again, which starts no second relay.
  ASSERT_TRUE(desktop.choose(kRelayRow));
  ASSERT_TRUE(app->find(Stream::Out, "  Notification relay is off.")) << app->transcript();
  write_toasts(json::array({
      {{"id", 1}, {"app", "Mail"}, {"texts", {"Lunch", "See you at 12", "Bring the slides", "and the cake"}}},
      {{"id", 4}, {"app", "Photos"}, {"texts", {"Memories"}}},
  }));
  std::this_thread::sleep_for(2500ms);  // more than one relay round
  EXPECT_EQ(received().size(), 2u);
  ASSERT_TRUE(desktop.choose(kRelayRow));
  const std::vector<json> all = received_at_least(3);
  ASSERT_EQ(all.size(), 3u) << phone->transcript();
  EXPECT_EQ(all[2], (json{{"app", "Photos"}, {"title", "Memories"}, {"subtitle", ""}, {"body", ""}}));
  std::this_thread::sleep_for(2500ms);  // and nothing is sent twice
  EXPECT_EQ(received().size(), 3u);
  EXPECT_EQ(count_lines(*app, "  Notification relay is on."), 1u) << app->transcript();

  expect_clean_shutdown(*app, [&] { app->send_line("quit"); });
}

}  // namespace
}  // namespace mw::e2e
